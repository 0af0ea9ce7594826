// How every agent run is put together from the account's current state.
#include <set>

#include "app/application.hpp"
#include "app/skill_state.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"
#include "tools/tool_schemas.hpp"

namespace kivo::app {

using core::Json;

namespace {

constexpr size_t MEMORIES_TOLD = 100;

// The tools that only an enabled skill brings into a run, and that skill.
const char* gating_skill(const std::string& tool) {
  if (tool == "web_search") return "web-search";
  if (tool == "list_memories" || tool == "save_memory" || tool == "forget_memory") return "long-term-memory";
  return nullptr;
}

std::string skill_section(const Json& record) {
  const Json* name = core::json::find(record, "name");
  std::string section = "【" + (name != nullptr ? core::json::text(record, "name") : std::string("技能")) + "】" +
                        core::text::trim(core::json::text(record, "instructions"));
  std::vector<std::string> rules;
  const Json* learning = core::json::find(record, "learning");
  if (learning != nullptr && learning->is_array()) {
    for (const Json& item : *learning) {
      std::string content = core::text::trim(core::json::text(item, "content"));
      if (!content.empty()) rules.push_back(std::move(content));
    }
  }
  if (!rules.empty()) section += "\n用户补充规则：\n- " + core::text::join(rules, "\n- ");
  return section;
}

std::string memory_section(const Json& memories) {
  std::vector<std::string> entries;
  for (const Json& memory : memories) {
    const Json* enabled = core::json::find(memory, "enabled");
    if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) continue;
    if (entries.size() == MEMORIES_TOLD) break;
    const Json* title = core::json::find(memory, "title");
    entries.push_back("- " + (title != nullptr ? core::json::text(memory, "title") : std::string("记忆")) + "：" +
                      core::json::text(memory, "content"));
  }
  if (entries.empty()) return "";
  return "【当前账号的本地长期记忆】\n" + core::text::join(entries, "\n");
}

}  // namespace

tools::ToolRuntime KivoApplication::make_runtime(tools::ApprovalCallback approval) {
  SettingsRecord settings = snapshot();
  auto store = this->store();
  tools::ToolRuntime runtime;
  runtime.workspace = core::files::resolve_user_path(setting_text(settings, "workspace"));
  runtime.read_policy = config::policy_or_ask(setting_text(settings, "read_policy"));
  runtime.write_policy = config::policy_or_ask(setting_text(settings, "write_policy"));
  runtime.shell_policy = config::policy_or_ask(setting_text(settings, "shell_policy"));
  runtime.network_policy = config::policy_or_ask(setting_text(settings, "network_policy"));
  runtime.memory_policy = config::policy_or_ask(setting_text(settings, "memory_policy"));
  runtime.computer_policy = config::policy_or_ask(setting_text(settings, "computer_policy"));
  runtime.web_search_provider = setting_text(settings, "web_search_provider");
  runtime.web_search_key = setting_text(settings, "web_search_key");
  runtime.browser_mode = setting_text(settings, "browser_mode");
  runtime.browser_profile_root = store->root();
  runtime.email_address = setting_text(settings, "email_address");
  runtime.email_password = setting_text(settings, "email_password");
  runtime.smtp_host = setting_text(settings, "smtp_host");
  runtime.imap_host = setting_text(settings, "imap_host");
  runtime.smtp_port = static_cast<int>(setting_number(settings, "smtp_port", 465));
  runtime.imap_port = static_cast<int>(setting_number(settings, "imap_port", 993));
  runtime.memory_list_callback = [store] { return store->list_memories(); };
  // The agent only ever adds memories; editing and disabling are the user's.
  runtime.memory_save_callback = [store](const std::string& title, const std::string& content) {
    return store->save_memory(title, content);
  };
  runtime.memory_delete_callback = [store](const std::string& id) { return store->delete_memory(id); };
  // Decided once per run; the application's save checks the skill again on every call.
  if (scheduled_skill_enabled()) {
    runtime.schedule_list_callback = [store] { return store->list_schedules(); };
    runtime.schedule_save_callback = [this](const Json& schedule) { return save_schedule(schedule); };
    runtime.schedule_delete_callback = [store](const std::string& id) { return store->delete_schedule(id); };
  }
  runtime.approval_callback = std::move(approval);
  // Every file the agent overwrites is copied into the account's version history first; a copy that
  // fails stops the write.
  auto versions = std::make_shared<storage::FileVersions>(store->versions_dir(), &store->lock());
  runtime.before_write_callback = [versions, store, workspace = runtime.workspace](const std::filesystem::path& target,
                                                                                   const std::string& display_path) {
    storage::record_before_agent_write(*versions, workspace, target, display_path);
  };
  runtime.command_timeout = base_config_.command_timeout;
  runtime.max_output_chars = base_config_.max_output_chars;
  return runtime;
}

std::string KivoApplication::enabled_skill_instructions() {
  auto store = this->store();
  std::vector<std::string> sections;
  for (const Json& record : store->list_skills()) {
    if (skill_takes_part(record)) sections.push_back(skill_section(record));
  }
  // Memories are told whether or not the memory skill is installed: they are the user's own notes.
  std::string memories = memory_section(store->list_memories());
  if (!memories.empty()) sections.push_back(std::move(memories));
  return core::text::join(sections, "\n\n");
}

Json KivoApplication::enabled_tool_schemas() {
  std::set<std::string> enabled;
  for (const Json& record : store()->list_skills()) {
    if (skill_takes_part(record)) enabled.insert(core::json::text(record, "id"));
  }
  Json offered = Json::array();
  for (const Json& schema : tools::TOOL_SCHEMAS()) {
    std::string name = schema["function"]["name"].get<std::string>();
    const char* skill = gating_skill(name);
    if (skill != nullptr && !enabled.count(skill)) continue;
    offered.push_back(schema);
  }
  return offered;
}

}  // namespace kivo::app
