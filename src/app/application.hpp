#pragma once
// The one object behind the local API: every route calls one of its operations. Its operations are
// split by feature over the files of this folder (settings, accounts, conversations, chat runs).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/approval_broker.hpp"
#include "app/settings.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "core/sync.hpp"
#include "diagnostics/error_ring.hpp"
#include "model/chat_client.hpp"
#include "tools/callbacks.hpp"

namespace kivo::account {
class AccountClient;
}
namespace kivo::storage {
class LocalStore;
class SecretStore;
}  // namespace kivo::storage
namespace kivo::tools {
struct ToolRuntime;
}

namespace kivo::app {

// Opens a folder chooser starting at the given folder; nullopt when the user cancels.
using WorkspacePicker = std::function<std::optional<std::string>(const std::string& current)>;
// Writes one event of a chat stream.
using EmitEvent = std::function<void(const std::string& event, const core::Json& payload)>;

struct ApplicationOptions {
  std::shared_ptr<storage::LocalStore> store;     // a given store instead of the account's folder
  WorkspacePicker workspace_picker;               // absent in a headless start
  std::optional<std::filesystem::path> app_root;  // the application data root (tests)
};

class KivoApplication {
 public:
  explicit KivoApplication(config::Config config, ApplicationOptions options = {});
  ~KivoApplication();
  KivoApplication(const KivoApplication&) = delete;
  KivoApplication& operator=(const KivoApplication&) = delete;

  const config::Config& base_config() const { return base_config_; }
  // The per-launch local API token: 32 random bytes, URL-safe base64 without padding.
  const std::string& token() const { return token_; }
  account::AccountClient& account() { return *account_; }
  ApprovalBroker& approvals() { return approvals_; }
  // The active account's stores; callers keep the pointer for the whole of their work, so a sign-in
  // switching folders meanwhile cannot pull a store away under them.
  std::shared_ptr<storage::LocalStore> store() const;
  std::shared_ptr<storage::SecretStore> secrets() const;

  // --- sign-in (the frame's gate) and the account facade
  bool signed_in() const;
  bool account_authenticated() const;
  core::Json account_status();
  core::Json set_account_server(const std::string& server_url);
  core::Json register_account(const std::string& username, const std::string& password, const std::string& display_name,
                              bool accepted_user_agreement, bool accepted_privacy_policy,
                              bool accepted_enterprise_data_notice);
  core::Json login_account(const std::string& username, const std::string& password);
  core::Json logout_account();
  // Reopens the stores in the folder of the account now signed in and reloads its settings.
  void activate_account();
  // Tells the account service which provider, model and key are in use (fingerprint and last four
  // characters only). An empty object when nothing was sent.
  core::Json report_key_binding(const std::string& provider_id, const std::string& model, const std::string& api_key);
  core::Json export_account_data();
  core::Json list_account_devices();
  core::Json revoke_account_device(const std::string& session_id);
  core::Json revoke_other_account_devices();
  core::Json accept_legal_documents();
  // Builds the diagnostics report from the current state and uploads it under the user's sign-in.
  core::Json upload_diagnostic();

  // --- diagnostics
  void record_error(std::string_view component, std::string_view message);
  const diagnostics::ErrorRing& error_ring() const { return errors_; }

  // --- settings and the model client
  core::Json public_settings() const;
  SettingsRecord snapshot() const;
  core::Json update_settings(const core::Json& values);
  core::Json select_workspace(const std::string& current);
  std::unique_ptr<model::ChatClient> make_client();
  core::Json test_model();
  core::Json discover_models();
  core::Json status() const;

  // --- conversations
  core::Json list_sessions();
  std::optional<core::Json> session_detail(const std::string& session_id);
  core::Json create_session();
  core::Json delete_session(const std::string& session_id);
  static core::Json session_summary(const core::Json& session);
  static core::Json session_messages(const core::Json& session);

  // --- chat runs
  void run_chat(const std::string& session_id, const std::string& user_message, const core::Json& attachments,
                const EmitEvent& emit, bool team_mode = false);
  bool cancel_run(const std::string& session_id);
  core::Json multimodal_content(const std::string& text, const core::Json& attachments);
  tools::ToolRuntime make_runtime(tools::ApprovalCallback approval);
  std::string enabled_skill_instructions();
  core::Json enabled_tool_schemas();

  // --- skills (their failures are core::InvalidInput with the message shown)
  core::Json list_skills();
  core::Json install_skill(const std::string& skill_id, const std::vector<std::string>& granted_permissions);
  core::Json create_custom_skill(const std::string& name, const std::string& description,
                                 const std::string& instructions);  // always refused
  core::Json toggle_skill(const std::string& skill_id, bool enabled);
  core::Json update_skill_permissions(const std::string& skill_id, const std::vector<std::string>& granted_permissions);
  core::Json learn_skill(const std::string& skill_id, const std::string& note);
  bool uninstall_skill(const std::string& skill_id);

  // --- long-term memories
  core::Json list_memories();  // {"items": [...]}
  core::Json save_memory(const std::string& title, const std::string& content, const std::string& memory_id = "",
                         bool enabled = true);
  bool delete_memory(const std::string& memory_id);

  // --- scheduled tasks
  // True while the scheduled-tasks skill is installed, enabled and granted schedule.run.
  bool scheduled_skill_enabled();
  core::Json list_schedules();  // {"available": …, "items": [...]}
  // Checks and normalises a task from the page or the agent, then stores it.
  core::Json save_schedule(const core::Json& schedule);
  bool delete_schedule(const std::string& schedule_id);
  // One pass of the scheduler: runs the tasks that are due, one after another.
  void run_due_schedules();

  // Tests without an account service stand in for the sign-in with this.
  void set_signed_in_for_test(std::optional<bool> signed_in) { signed_in_for_test_ = signed_in; }

 private:
  void load_account_settings();
  void open_account_stores();
  // Runs one task in a new conversation and returns that conversation's id.
  std::string run_scheduled_task(const core::Json& task);

  config::Config base_config_;
  std::unique_ptr<account::AccountClient> account_;
  mutable std::mutex stores_mutex_;
  std::shared_ptr<storage::LocalStore> store_;
  std::shared_ptr<storage::SecretStore> secrets_;
  bool store_given_ = false;
  ApprovalBroker approvals_;
  WorkspacePicker workspace_picker_;
  std::string token_;
  mutable std::recursive_mutex settings_lock_;
  std::mutex runs_lock_;
  std::map<std::string, std::shared_ptr<core::Event>> cancel_events_;
  diagnostics::ErrorRing errors_;
  SettingsRecord settings_;
  std::optional<bool> signed_in_for_test_;
};

}  // namespace kivo::app
