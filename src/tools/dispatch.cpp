// `execute`: one call of the model becomes one result object. The failure classes caught here are the
// tools' ordinary failures, which the model reads and reacts to; everything else ends the run.
#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "tools/tool_runtime.hpp"
#include "tools/tool_schemas.hpp"

namespace kivo::tools {
namespace {

core::Json failure(const std::string& message) {
  core::Json result = core::Json::object();
  result["ok"] = false;
  result["error"] = message;
  return result;
}

// Checks the members against the schema, as a call with named arguments would: every required member
// present, no member the tool does not take.
void check_members(const core::Json& schema, std::string_view name, const core::Json& arguments) {
  const core::Json& parameters = schema["function"]["parameters"];
  if (const core::Json* required = core::json::find(parameters, "required")) {
    for (const core::Json& member : *required) {
      if (!arguments.contains(member.get_ref<const std::string&>())) {
        throw ArgumentError("缺少必需的参数 " + member.get<std::string>());
      }
    }
  }
  const core::Json& properties = parameters["properties"];
  for (const auto& [member, value] : arguments.items()) {
    if (!properties.contains(member)) {
      throw ArgumentError("工具 " + std::string(name) + " 不接受参数 " + member);
    }
  }
}

}  // namespace

core::Json ToolRuntime::execute(std::string_view name, const core::Json& arguments) const {
  const core::Json* schema = find_tool_schema(name);
  if (schema == nullptr) return failure("未知工具：" + std::string(name));
  const ToolHandler* handler = tools == nullptr ? nullptr : tools->find(name);
  if (handler == nullptr) return failure("工具暂不可用：" + std::string(name));
  if (!arguments.is_object()) return failure("参数无效：参数必须是一个对象");

  core::Json members;
  try {
    check_members(*schema, name, arguments);
    members = (*handler)(*this, arguments);
  } catch (const ArgumentError& error) {
    return failure(std::string("参数无效：") + error.what());
  } catch (const core::ToolError& error) {
    return failure(error.what());
  } catch (const core::IoError& error) {
    return failure(error.what());
  } catch (const core::HttpFailure& error) {
    return failure(error.what());
  } catch (const std::system_error& error) {  // file system and stream failures of the standard library
    return failure(error.what());
  }

  core::Json result = core::Json::object();
  result["ok"] = true;
  if (members.is_object()) {
    for (const auto& [member, value] : members.items()) {
      if (member != "ok") result[member] = value;
    }
  } else if (!members.is_null()) {
    throw std::logic_error("tool " + std::string(name) + " returned a result that is not an object");
  }
  return result;
}

std::string ToolRuntime::format_result(const core::Json& result) {
  const core::Json* ok = core::json::find(result, "ok");
  if (ok == nullptr || result.begin().key() == "ok") return core::dumps(result);
  core::Json ordered = core::Json::object();
  ordered["ok"] = *ok;
  for (const auto& [member, value] : result.items()) {
    if (member != "ok") ordered[member] = value;
  }
  return core::dumps(ordered);
}

}  // namespace kivo::tools
