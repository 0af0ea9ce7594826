/*
 * Turns the account's settings, skills and memories into the parts of one agent run: a model
 * client, a tool runtime, the instruction text and the tool schemas. A RunBasis is taken first and
 * handed to the other steps, so they share one settings snapshot and one store. The runtime gets
 * callbacks that hold the store, and an approval callback supplied by the caller. Instructions and
 * schemas are both built from basis.skills, which must be filled before either is asked for.
 */
#include "app/run_assembly.hpp"

#include <set>

#include "app/skill_state.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "model/provider_chat_client.hpp"
#include "model/providers.hpp"
#include "platform/files.hpp"
#include "skills/catalog.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"
#include "tools/tool_schemas.hpp"

namespace kivo::app {

using core::Json;

namespace {

// Counts only memories that are told; disabled ones do not use up places.
constexpr size_t MEMORIES_TOLD = 100;

// The tools that only an enabled skill brings into a run, and that skill.
const char* gating_skill(const std::string& tool) {
  if (tool == "web_search") return "web-search";
  if (tool == "list_memories" || tool == "save_memory" || tool == "forget_memory") return "long-term-memory";
  // A null result means the tool is tied to no skill and is offered in every run.
  return nullptr;
}

// The fallback heading stands in only when the record has no name member; a name that is present
// but empty stays empty.
std::string skill_section(const Json& record) {
  const Json* name = core::json::find(record, "name");
  std::string section = "【" + (name != nullptr ? core::json::text(record, "name") : std::string("技能")) + "】" +
                        core::text::trim(core::json::text(record, "instructions"));
  std::vector<std::string> rules;
  const Json* learning = core::json::find(record, "learning");
  if (learning != nullptr && learning->is_array()) {
    for (const Json& item : *learning) {
      // Rules are trimmed before the test, so one made of blanks adds no empty bullet.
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
    // Only an explicit boolean false leaves a memory out; a missing or non-boolean flag counts as
    // enabled.
    if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) continue;
    // Tested after the disabled check: with 30 disabled records followed by 120 enabled ones, the
    // first 100 enabled are told and the last 20 are not.
    if (entries.size() == MEMORIES_TOLD) break;
    const Json* title = core::json::find(memory, "title");
    entries.push_back("- " + (title != nullptr ? core::json::text(memory, "title") : std::string("记忆")) + "：" +
                      core::json::text(memory, "content"));
  }
  // An empty result lets the caller leave out the heading as well.
  if (entries.empty()) return "";
  return "【当前账号的本地长期记忆】\n" + core::text::join(entries, "\n");
}

}  // namespace

std::unique_ptr<model::ChatClient> make_client(const Settings& settings) {
  // The provider record supplies only the protocol; address, key and model come from the settings.
  // The address is checked before the key, so a local address is refused with its own message even
  // when the key is empty too.
  Json provider = model::get_provider(settings.provider_id);
  if (names_local_host(settings.base_url)) throw core::InvalidInput("Kivo 正式版不支持离线本地模型");
  if (settings.api_key.empty()) throw core::InvalidInput("请先打开设置并填写模型 API 密钥。");
  return std::make_unique<model::ProviderChatClient>(settings.base_url, settings.api_key, settings.model,
                                                     model::parse_protocol(core::json::text(provider, "protocol")));
}

RunAssembly::RunAssembly(const config::Config& base_config, SettingsSource settings, StoreSource store,
                         tools::ScheduleSaveCallback save_schedule)
    : command_timeout_(base_config.command_timeout),
      max_output_chars_(base_config.max_output_chars),
      settings_(std::move(settings)),
      store_(std::move(store)),
      save_schedule_(std::move(save_schedule)) {}

RunBasis RunAssembly::basis(std::shared_ptr<storage::LocalStore> store, bool with_skills) const {
  RunBasis basis;
  basis.settings = settings_();
  basis.store = std::move(store);
  // Without skills the member stays an empty array. A caller that passes false must load the list
  // itself before building instructions or schemas, or skills would be missing from both.
  if (with_skills) basis.skills = basis.store->list_skills();
  return basis;
}

bool scheduled_skill_enabled(storage::LocalStore& store) {
  auto record = store.get_skill(skills::SCHEDULED_TASKS_SKILL);
  if (!record) return false;
  const Json* enabled = core::json::find(*record, "enabled");
  // Here a missing enabled flag means disabled, unlike for memories, and the permissions the skill
  // requires must also have been granted.
  return enabled != nullptr && core::json::truthy(*enabled) && required_permissions_granted(*record);
}

tools::ToolRuntime RunAssembly::make_runtime(const RunBasis& basis, tools::ApprovalCallback approval) const {
  const Settings& settings = *basis.settings;
  auto store = basis.store;
  tools::ToolRuntime runtime;
  // The resolved workspace is also what the write hook below captures, so tools and version
  // history measure paths from the same folder.
  runtime.workspace = platform::files::resolve_user_path(settings.workspace);
  runtime.read_policy = settings.read_policy;
  runtime.write_policy = settings.write_policy;
  runtime.shell_policy = settings.shell_policy;
  runtime.network_policy = settings.network_policy;
  runtime.memory_policy = settings.memory_policy;
  runtime.computer_policy = settings.computer_policy;
  runtime.web_search_provider = settings.web_search_provider;
  runtime.web_search_key = settings.web_search_key;
  runtime.browser_mode = settings.browser_mode;
  runtime.browser_profile_root = store->root();
  runtime.email_address = settings.email_address;
  runtime.email_password = settings.email_password;
  runtime.smtp_host = settings.smtp_host;
  runtime.imap_host = settings.imap_host;
  runtime.smtp_port = settings.smtp_port;
  runtime.imap_port = settings.imap_port;
  // The callbacks hold the shared pointer by value, so the store lives as long as the runtime or
  // any copy of a callback does, even if the account's current store is replaced meanwhile.
  runtime.memory_list_callback = [store] { return store->list_memories(); };
  // The agent only ever adds memories; editing and disabling are the user's.
  runtime.memory_save_callback = [store](const std::string& title, const std::string& content) {
    return store->save_memory(title, content);
  };
  runtime.memory_delete_callback = [store](const std::string& id) { return store->delete_memory(id); };
  // Decided once per run; the checked save looks at the skill again on every call.
  if (scheduled_skill_enabled(*store)) {
    // When the skill is not enabled these three callbacks stay as the runtime's defaults.
    runtime.schedule_list_callback = [store] { return store->list_schedules(); };
    runtime.schedule_save_callback = save_schedule_;
    runtime.schedule_delete_callback = [store](const std::string& id) { return store->delete_schedule(id); };
  }
  runtime.approval_callback = std::move(approval);
  // Every file the agent overwrites is copied into the account's version history first; a copy that
  // fails stops the write.
  auto versions = std::make_shared<storage::FileVersions>(store->versions_dir(), &store->lock());
  // Workspace and version store are captured by value, as the hook runs long after this method has
  // returned. RunChanges::attach replaces this hook with one that also keeps the version's id.
  runtime.before_write_callback = [versions, store, workspace = runtime.workspace](const std::filesystem::path& target,
                                                                                   const std::string& display_path) {
    storage::record_before_agent_write(*versions, workspace, target, display_path);
  };
  runtime.command_timeout = command_timeout_;
  runtime.max_output_chars = max_output_chars_;
  return runtime;
}

// Skill sections come first in the order of the records, then the memories, with a blank line
// between sections. With neither, the result is an empty string.
std::string RunAssembly::skill_instructions(const RunBasis& basis) {
  std::vector<std::string> sections;
  for (const Json& record : basis.skills) {
    if (skill_takes_part(record)) sections.push_back(skill_section(record));
  }
  // Memories are told whether or not the memory skill is installed: they are the user's own notes.
  std::string memories = memory_section(basis.store->list_memories());
  if (!memories.empty()) sections.push_back(std::move(memories));
  return core::text::join(sections, "\n\n");
}

Json RunAssembly::offered_tool_schemas(const RunBasis& basis) {
  std::set<std::string> enabled;
  for (const Json& record : basis.skills) {
    // The same test as in skill_instructions, so a skill's tools and its instructions enter a run
    // together.
    if (skill_takes_part(record)) enabled.insert(core::json::text(record, "id"));
  }
  Json offered = Json::array();
  for (const Json& schema : tools::TOOL_SCHEMAS()) {
    std::string name = schema["function"]["name"].get<std::string>();
    const char* skill = gating_skill(name);
    // With only "long-term-memory" taking part, save_memory is offered and web_search is dropped,
    // while a tool without a gating skill passes in either case.
    if (skill != nullptr && !enabled.count(skill)) continue;
    offered.push_back(schema);
  }
  return offered;
}

}  // namespace kivo::app
