/*
 * Lets the model create, list and delete scheduled tasks through the runtime's schedule callbacks.
 * Creating and deleting check for their callback, read the arguments and ask for a high-risk
 * approval before calling it. Listing asks nothing and returns an empty list when it has no
 * callback.
 */
#include "tools/schedule_tools.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

// Cuts the prompt in the question only; the saved schedule carries all of it.
constexpr size_t DETAIL_PROMPT_CHARS = 1000;

// The separator depends on the output so far, not on the position, so empty items at the front
// leave no stray comma: {"", "a"} gives "a", and {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

core::Json create_scheduled_task(const ToolRuntime& runtime, const core::Json& arguments) {
  if (!runtime.schedule_save_callback) throw core::ToolError(std::string(SCHEDULE_SKILL_MISSING));
  const std::string name = text_argument(arguments, "name");
  const std::string prompt = text_argument(arguments, "prompt");
  const std::string run_at = text_argument(arguments, "run_at");
  const std::string repeat = text_argument(arguments, "repeat");
  const std::vector<std::string> permissions = text_list_argument(arguments, "granted_permissions");
  const std::string detail = "创建定时任务：" + name + "\n执行时间：" + run_at + "\n重复：" + repeat + "\n自动权限：" +
                             (permissions.empty() ? std::string("无") : joined(permissions)) + "\n\n" +
                             core::text::cut(prompt, DETAIL_PROMPT_CHARS);
  // High risk whatever the arguments, and the question lists the permissions the task is granted.
  runtime.approve("computer", detail, HighRisk::Yes);

  core::Json schedule = core::Json::object();
  schedule["name"] = name;
  schedule["prompt"] = prompt;
  // The run_at text is stored under another key, unparsed; neither it nor repeat is checked in
  // this function.
  schedule["next_run_at"] = run_at;
  schedule["repeat"] = repeat;
  schedule["granted_permissions"] = permissions;
  schedule["enabled"] = true;
  // The application validates as its route does; its refusals end the run with their message.
  return core::Json{{"schedule", runtime.schedule_save_callback(schedule)}};
}

core::Json list_scheduled_tasks(const ToolRuntime& runtime, const core::Json&) {
  if (!runtime.schedule_list_callback) return core::Json{{"items", core::Json::array()}};
  core::Json records = runtime.schedule_list_callback();
  // Anything but an array from the callback is replaced by an empty one, so "items" is always a
  // list.
  return core::Json{{"items", records.is_array() ? records : core::Json::array()}};
}

core::Json delete_scheduled_task(const ToolRuntime& runtime, const core::Json& arguments) {
  if (!runtime.schedule_delete_callback) throw core::ToolError(std::string(SCHEDULE_SKILL_DISABLED));
  const std::string id = text_argument(arguments, "schedule_id");
  runtime.approve("computer", "删除定时任务 " + id, HighRisk::Yes);
  return core::Json{{"deleted", runtime.schedule_delete_callback(id)}};
}

}  // namespace

void register_schedule_tools(ToolRegistry& registry) {
  registry.add("create_scheduled_task", create_scheduled_task);
  registry.add("list_scheduled_tasks", list_scheduled_tasks);
  registry.add("delete_scheduled_task", delete_scheduled_task);
}

}  // namespace kivo::tools
