/*
 * Lets the model list, save and delete long-term memories through callbacks the runtime may or may
 * not carry. Listing needs no approval and answers with an empty list when its callback is unset,
 * while saving and deleting fail with a ToolError. For those two the order is callback check,
 * arguments, approval, then the callback, so nobody is asked about an action that cannot run.
 */
#include "tools/memory_tools.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

// Limits the content shown in the question; the save callback receives it in full.
constexpr size_t DETAIL_CONTENT_CHARS = 500;

// A record without the member counts as enabled; one with a false, zero or null value is left out
// of the list.
bool counts_as_enabled(const core::Json& record) {
  const core::Json* enabled = core::json::find(record, "enabled");
  return enabled == nullptr || core::json::truthy(*enabled);
}

core::Json list_memories(const ToolRuntime& runtime, const core::Json&) {
  core::Json items = core::Json::array();
  if (!runtime.memory_list_callback) return core::Json{{"items", items}};
  core::Json records = runtime.memory_list_callback();
  if (!records.is_array()) return core::Json{{"items", items}};
  // The model sees what it needs to refer to a memory, not its bookkeeping.
  for (const core::Json& record : records) {
    if (!record.is_object() || !counts_as_enabled(record)) continue;
    core::Json item = core::Json::object();
    for (const char* member : {"id", "title", "content"}) {
      const core::Json* value = core::json::find(record, member);
      // A missing member becomes null, so each listed item has the same three keys.
      item[member] = value ? *value : core::Json(nullptr);
    }
    items.push_back(std::move(item));
  }
  return core::Json{{"items", items}};
}

core::Json save_memory(const ToolRuntime& runtime, const core::Json& arguments) {
  if (!runtime.memory_save_callback) throw core::ToolError(std::string(MEMORY_UNAVAILABLE));
  const std::string title = text_argument(arguments, "title");
  const std::string content = text_argument(arguments, "content");
  runtime.approve("memory",
                  "保存长期记忆\n标题：" + title + "\n内容：" + core::text::cut(content, DETAIL_CONTENT_CHARS));
  // The store's refusal of an empty title or content is not the tool's own failure: it ends the run.
  return core::Json{{"memory", runtime.memory_save_callback(title, content)}};
}

core::Json forget_memory(const ToolRuntime& runtime, const core::Json& arguments) {
  if (!runtime.memory_delete_callback) throw core::ToolError(std::string(MEMORY_UNAVAILABLE));
  const std::string id = text_argument(arguments, "memory_id");
  // Deleting is marked high risk, whereas save_memory leaves the risk at approve's default.
  runtime.approve("memory", "删除长期记忆 " + id, HighRisk::Yes);
  return core::Json{{"deleted", runtime.memory_delete_callback(id)}};
}

}  // namespace

void register_memory_tools(ToolRegistry& registry) {
  registry.add("list_memories", list_memories);
  registry.add("save_memory", save_memory);
  registry.add("forget_memory", forget_memory);
}

}  // namespace kivo::tools
