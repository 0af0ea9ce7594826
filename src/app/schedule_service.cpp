/*
 * Checks and saves scheduled tasks, and runs those that are due as agent runs without a user
 * present. save normalizes a task before it is stored; run_due goes through the stored tasks,
 * marks a due one as running, hands it to run_task and then writes the outcome and next time back.
 * run_task builds its run through RunAssembly, as other runs do, but answers approvals from the
 * task's own grants. Listing, saving and running depend on the scheduled-tasks skill, while
 * removing does not.
 */
#include "app/schedule_service.hpp"

#include <algorithm>
#include <set>

#include "agent/kivo_agent.hpp"
#include "app/run_changes.hpp"
#include "app/schedule_time.hpp"
#include "app/skill_state.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/env.hpp"
#include "skills/catalog.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::app {

using core::Json;

namespace {

constexpr size_t NAME_CHARS = 120;
constexpr size_t PROMPT_CHARS = 20000;
constexpr size_t ERROR_CHARS = 1000;
constexpr size_t TITLE_CHARS = 42;
constexpr const char* SCHEDULED_NOTE =
    "\n\n该定时任务已经由用户确认。仅可使用任务明确授予的自动权限；遇到高风险操作时停止执行并在结果中说明。";

// Kinds outside this set are dropped on save without an error.
const std::set<std::string>& grantable_kinds() {
  static const std::set<std::string> kinds = {"read", "write", "shell", "network", "computer"};
  return kinds;
}

bool counts_as_enabled(const Json& record) {
  const Json* enabled = core::json::find(record, "enabled");
  // A task without the flag is enabled, the opposite of the rule for skill records in
  // scheduled_skill_enabled.
  return enabled == nullptr || core::json::truthy(*enabled);
}

// Gives no grants when the member is missing or not an array. Entries are not checked against
// grantable_kinds here; save does that.
std::vector<std::string> task_grants(const Json& task) {
  std::vector<std::string> kinds;
  const Json* granted = core::json::find(task, "granted_permissions");
  if (granted == nullptr || !granted->is_array()) return kinds;
  for (const Json& kind : *granted)
    kinds.push_back(kind.is_string() ? kind.get<std::string>() : core::json::to_text(kind));
  return kinds;
}

}  // namespace

ScheduleService::ScheduleService(StoreSource store, const RunAssembly& assembly, std::function<bool()> signed_in,
                                 ErrorRecorder record_error)
    : store_(std::move(store)),
      assembly_(assembly),
      signed_in_(std::move(signed_in)),
      record_error_(std::move(record_error)) {}

bool ScheduleService::available() { return scheduled_skill_enabled(*store_()); }

Json ScheduleService::list() {
  bool available = this->available();
  return Json{{"available", available}, {"items", store_()->list_schedules()}};
}

Json ScheduleService::save(const Json& schedule) {
  if (!available()) throw core::InvalidInput("请先安装并授权“定时任务”官方技能");
  // A body that is not an object becomes an empty one and so fails on the missing name below.
  const Json body = schedule.is_object() ? schedule : Json::object();
  // Trimmed before it is cut, so leading blanks do not use up the limit and a name of blanks alone
  // is refused.
  std::string name = core::text::cut(core::text::trim(core::json::text(body, "name")), NAME_CHARS);
  std::string prompt = core::text::cut(core::text::trim(core::json::text(body, "prompt")), PROMPT_CHARS);
  if (name.empty() || prompt.empty()) throw core::InvalidInput("定时任务需要名称和任务内容");
  auto due = parse_due_time(core::json::text(body, "next_run_at"));
  if (!due) throw core::InvalidInput("定时任务时间格式无效");
  std::string repeat = core::json::text(body, "repeat", "none");
  if (repeat != "none" && !repeat_step(repeat)) throw core::InvalidInput("定时任务重复规则无效");
  // The set drops duplicates and sorts: ["write", "read", "write", "other"] is stored as ["read",
  // "write"].
  std::set<std::string> kinds;
  for (const auto& kind : task_grants(body)) {
    if (grantable_kinds().count(kind)) kinds.insert(kind);
  }
  const Json* enabled = core::json::find(body, "enabled");

  // Starts from the whole body, so members not checked here reach the store unchanged, while the
  // checked ones are overwritten with their normalized values.
  Json record = body;
  record["name"] = name;
  record["prompt"] = prompt;
  record["next_run_at"] = core::format_iso(due->time, 0);
  record["repeat"] = repeat;
  record["granted_permissions"] = std::vector<std::string>(kinds.begin(), kinds.end());
  record["enabled"] = enabled == nullptr || core::json::truthy(*enabled);
  return store_()->save_schedule(record);
}

bool ScheduleService::remove(const std::string& schedule_id) { return store_()->delete_schedule(schedule_id); }

// Returns the id of the conversation that holds the run. An exception on the way leaves the
// history and changes unsaved and is turned into the task's error by run_due.
std::string ScheduleService::run_task(const Json& task) {
  auto store = store_();
  Json session = store->create_session();
  const Json* name = core::json::find(task, "name");
  std::string title = "定时：" + (name != nullptr ? core::json::text(task, "name") : std::string("任务"));
  session["title"] = core::text::cut(title, TITLE_CHARS);

  // Nobody is watching: allowed exactly what the task was granted, never a high-risk action.
  const std::vector<std::string> granted = task_grants(task);
  // The store is moved into the basis, so only basis.store may be used from here on. Skills are
  // left out and read further down, once client and runtime exist.
  RunBasis basis = assembly_.basis(std::move(store), false);
  auto client = make_client(*basis.settings);
  // With only "read" granted, an ordinary read is allowed, a write is refused, and a high-risk
  // read is refused as well. The grants are copied into the callback.
  tools::ToolRuntime runtime =
      assembly_.make_runtime(basis, [granted](const std::string& kind, const std::string&, tools::HighRisk high_risk) {
        return high_risk == tools::HighRisk::No && std::find(granted.begin(), granted.end(), kind) != granted.end();
      });
  // The turn is 0 because the conversation is new and has no earlier user messages.
  RunChanges changes(basis.store, runtime.workspace, 0);
  // Attached before the agent starts, so that its first write is already recorded.
  changes.attach(runtime);
  basis.skills = basis.store->list_skills();
  agent::AgentOptions options;
  options.max_steps = basis.settings->max_steps;
  options.additional_instructions = RunAssembly::skill_instructions(basis) + SCHEDULED_NOTE;
  options.tool_schemas = RunAssembly::offered_tool_schemas(basis);
  Json history = Json::array();
  agent::KivoAgent agent(*client, runtime, history, std::move(options));
  agent.run(core::json::text(task, "prompt"));
  // History and changes go into the conversation before the one save, so they are stored together.
  session["history"] = history;
  changes.store_in(session);
  basis.store->save_session(session);
  return session["id"].get<std::string>();
}

void ScheduleService::run_due(core::SystemTime pass_time) {
  // The skill is checked on each pass, so disabling it stops due tasks without changing their
  // records.
  if (!signed_in_() || !available()) return;
  auto store = store_();

  for (Json task : store->list_schedules()) {
    const std::string id = core::json::text(task, "id");
    try {
      // A record marked as running is passed over, so a pass that reads it during the run does not
      // start it again.
      if (!counts_as_enabled(task) || core::json::text(task, "last_status") == "running") continue;
      auto due = due_at(core::json::text(task, "next_run_at"), pass_time);
      if (!due) continue;

      task["last_status"] = "running";
      task["last_error"] = "";
      // Saved before the run starts, so that the list shows the task as running meanwhile.
      store->save_schedule(task);
      // The inner try turns a failed run into a status, so the bookkeeping below still happens and
      // a repeating task keeps its next time.
      try {
        std::string session_id = run_task(task);
        task["last_status"] = "completed";
        task["last_error"] = "";
        task["last_session_id"] = session_id;
      } catch (const std::exception& error) {
        task["last_status"] = "error";
        task["last_error"] = core::text::cut(error.what(), ERROR_CHARS);
        record_error_("scheduler", error.what());
      }
      task["last_run_at"] = core::now_iso();
      if (auto step = repeat_step(core::json::text(task, "repeat"))) {
        // The next time is worked out from the slot that was due and the start of this pass, not
        // from when the run ended, so a long run does not shift the schedule. The task's own UTC
        // offset is kept.
        task["next_run_at"] = core::format_iso(next_slot(due->time, *step, pass_time), due->offset_minutes);
      } else {
        // A task without a repeat step is switched off after its run, even a failed one, and is
        // not tried again.
        task["enabled"] = false;
      }
      // A task the user deleted while it ran stays deleted.
      std::lock_guard hold(store->lock());
      // The lock is held from this second listing until the save, so that a deletion under the
      // same lock cannot fall between them and be undone by the save.
      bool still_there = false;
      for (const Json& record : store->list_schedules()) still_there |= core::json::text(record, "id") == id;
      if (still_there) store->save_schedule(task);
    } catch (const std::exception& error) {
      // A save that fails (disk full, access denied) costs this task its bookkeeping, not the others their run.
      record_error_("scheduler", error.what());
    }
  }
}

}  // namespace kivo::app
