/*
 * Drives one user turn over a shared JSON history. run() appends the user's message, then
 * alternates between asking the model and running the tool calls of its reply, each result being
 * appended so that the next request carries it. A reply without calls ends the turn; the step
 * limit, a cancellation or a failure ends it by exception, with what was appended so far left in
 * the history. Bad tool arguments do not end it: they are answered to the model as a failed
 * result.
 */
#include "agent/kivo_agent.hpp"

#include <utility>

#include "agent/system_prompt.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "tools/tool_schemas.hpp"

namespace kivo::agent {
namespace {

// The result refers into `object` or to a shared null, so it must not be used after `object` is
// gone or changed.
const core::Json& member_or_null(const core::Json& object, std::string_view key) {
  static const core::Json null_value;
  const core::Json* value = core::json::find(object, key);
  return value == nullptr ? null_value : *value;
}

std::string answer_text(const core::Json& content) {
  if (content.is_null()) return "";
  // Taken as plain text; serialising a string as JSON would add quotes.
  if (content.is_string()) return content.get<std::string>();
  return core::json::to_text(content);
}

core::Json tool_message(const core::Json& call, const std::string& name, const std::string& content) {
  core::Json message = core::Json::object();
  message["role"] = "tool";
  // Ties the result to the call it answers, since one reply may hold several calls.
  message["tool_call_id"] = core::json::text(call, "id");
  message["name"] = name;
  message["content"] = content;
  return message;
}

// The arguments as the model sent them: JSON text of an object. Clients that already decoded them hand
// over the value itself. Absent, null or blank text means no arguments.
std::optional<std::string> decode_arguments(const core::Json& function, core::Json& arguments) {
  const core::Json& raw = member_or_null(function, "arguments");
  if (raw.is_null()) {
    arguments = core::Json::object();
  } else if (!raw.is_string()) {
    arguments = raw;
  } else if (core::text::trim(raw.get_ref<const std::string&>()).empty()) {
    arguments = core::Json::object();
  } else {
    try {
      arguments = core::parse_json(raw.get_ref<const std::string&>());
    } catch (const core::InvalidInput& error) {
      // Handed back as text instead of thrown, so that the caller can tell the model what was
      // wrong.
      return std::string(error.what());
    }
  }
  // Covers both decoded text and values passed in directly: "[1,2]" parses well but is refused
  // here.
  if (!arguments.is_object()) return std::string("参数必须是一个对象");
  return std::nullopt;
}

}  // namespace

CancelCheck cancelled_when(const core::Event& signal) {
  return [&signal] { return signal.is_set(); };
}

KivoAgent::KivoAgent(model::ChatClient& client, const tools::ToolRuntime& runtime, core::Json& history,
                     AgentOptions options)
    : client_(client),
      runtime_(runtime),
      max_steps_(options.max_steps),
      on_tool_event_(std::move(options.on_tool_event)),
      is_cancelled_(std::move(options.is_cancelled)),
      additional_instructions_(std::move(options.additional_instructions)),
      tool_schemas_(options.tool_schemas ? std::move(*options.tool_schemas) : tools::TOOL_SCHEMAS()),
      history_(&history) {
  // Writes through the pointer, so a caller's null variable itself becomes the array.
  if (history_->is_null()) *history_ = core::Json::array();
  if (!history_->is_array()) throw core::InvalidInput("对话历史格式无效");
  prepare_system_message(*history_, runtime_.workspace, additional_instructions_);
}

// own_history_ is not constructed yet when it is passed, but only its address is taken. The other
// constructor initialises it to null before its body runs, and the body then makes it an array.
KivoAgent::KivoAgent(model::ChatClient& client, const tools::ToolRuntime& runtime, AgentOptions options)
    : KivoAgent(client, runtime, own_history_, std::move(options)) {}

void KivoAgent::reset() {
  if (history_->size() > 1) history_->erase(history_->begin() + 1, history_->end());
}

void KivoAgent::check_cancelled() const {
  // Without a callback the run cannot be cancelled.
  if (is_cancelled_ && is_cancelled_()) throw core::RunError(std::string(CANCELLED_MESSAGE));
}

std::string KivoAgent::run(const core::Json& user_message) {
  core::Json user = core::Json::object();
  user["role"] = "user";
  user["content"] = user_message;
  history_->push_back(std::move(user));

  // A step is one model request plus its tool calls. With a limit of 1, the calls of the first
  // reply are still run, but the model does not get to see their results before the exception
  // below. A limit of 0 throws without asking it.
  for (long long step = 0; step < max_steps_; ++step) {
    check_cancelled();
    core::Json reply;
    try {
      // The stop ends a request still waiting for the model, so the run does not wait for the answer.
      reply = client_.chat(*history_, tool_schemas_, is_cancelled_);
    } catch (...) {
      // Whatever ended the request once the user stopped the run, the run ends as stopped.
      check_cancelled();
      throw;
    }
    // A reply that arrives after the user stopped the run is dropped.
    check_cancelled();

    // Both references point into `reply`, which therefore stays unmoved until the calls are done;
    // the history receives copies.
    const core::Json& content = member_or_null(reply, "content");
    const core::Json& calls = member_or_null(reply, "tool_calls");
    const bool has_calls = calls.is_array() && !calls.empty();
    core::Json assistant = core::Json::object();
    assistant["role"] = "assistant";
    assistant["content"] = content;
    if (has_calls) assistant["tool_calls"] = calls;
    // Stored before any call runs, so the tool messages follow the assistant message that asked
    // for them.
    history_->push_back(std::move(assistant));
    if (!has_calls) return answer_text(content);

    // The history may grow while the calls run, so they are walked from the reply, not the history.
    for (const core::Json& call : calls) {
      check_cancelled();
      run_tool_call(call);
    }
  }
  throw core::RunError("本轮已达到最多 " + std::to_string(max_steps_) + " 个执行步骤");
}

void KivoAgent::run_tool_call(const core::Json& call) {
  const core::Json* function = core::json::find(call, "function");
  static const core::Json empty_object = core::Json::object();
  // A malformed call goes on with an empty object, and so with no arguments, instead of ending the
  // run.
  if (function == nullptr || !function->is_object()) function = &empty_object;
  const std::string name = core::json::text(*function, "name");

  core::Json arguments;
  // Neither the callback nor the runtime hears of this call; the model gets the problem as its
  // result and can try again in the next step.
  if (std::optional<std::string> problem = decode_arguments(*function, arguments)) {
    core::Json result = core::Json::object();
    result["ok"] = false;
    result["error"] = "工具参数无效：" + *problem;
    history_->push_back(tool_message(call, name, tools::ToolRuntime::format_result(result)));
    return;
  }
  if (on_tool_event_) on_tool_event_(PHASE_STARTED, name, arguments, nullptr);
  core::Json result = runtime_.execute(name, arguments);
  // Not reached when execute throws, so a "started" may stay without its "finished".
  if (on_tool_event_) on_tool_event_(PHASE_FINISHED, name, arguments, &result);
  history_->push_back(tool_message(call, name, tools::ToolRuntime::format_result(result)));
}

}  // namespace kivo::agent
