// How every agent run is put together from the account's current state.
#include "app/application.hpp"
#include "core/files.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"
#include "tools/tool_schemas.hpp"

namespace kivo::app {

using core::Json;

tools::ToolRuntime KivoApplication::make_runtime(std::function<bool(const std::string&, const std::string&, bool)> approval) {
  SettingsRecord settings = snapshot();
  auto store = this->store();
  tools::ToolRuntime runtime;
  runtime.workspace = core::files::resolve_user_path(setting_text(settings, "workspace"));
  runtime.read_policy = setting_text(settings, "read_policy");
  runtime.write_policy = setting_text(settings, "write_policy");
  runtime.shell_policy = setting_text(settings, "shell_policy");
  runtime.network_policy = setting_text(settings, "network_policy");
  runtime.memory_policy = setting_text(settings, "memory_policy");
  runtime.computer_policy = setting_text(settings, "computer_policy");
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
  runtime.approval_callback = std::move(approval);
  // Every file the agent overwrites is copied into the account's version history first; a copy that
  // fails stops the write.
  auto versions = std::make_shared<storage::FileVersions>(store->versions_dir(), &store->lock());
  runtime.before_write_callback = [versions, store, workspace = runtime.workspace](
                                      const std::filesystem::path& target, const std::string& display_path) {
    storage::record_before_agent_write(*versions, workspace, target, display_path);
  };
  runtime.command_timeout = base_config_.command_timeout;
  runtime.max_output_chars = base_config_.max_output_chars;
  return runtime;
}

// Until skills can be installed, none is enabled: no added instructions.
std::string KivoApplication::enabled_skill_instructions() { return ""; }

// Without the skills that unlock them, web search and the memory tools are not offered.
Json KivoApplication::enabled_tool_schemas() {
  Json offered = Json::array();
  for (const Json& schema : tools::TOOL_SCHEMAS()) {
    std::string name = schema["function"]["name"].get<std::string>();
    if (name == "web_search" || name == "list_memories" || name == "save_memory" || name == "forget_memory") continue;
    offered.push_back(schema);
  }
  return offered;
}

}  // namespace kivo::app
