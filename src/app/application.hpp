#pragma once
// The one object behind the local API: every route calls one of its operations, and each forwards to
// the service that owns the work. The services are given only the sources they read (the active store,
// the settings snapshot), so a sign-in that switches folders reaches all of them at once.
//
// Lock order: while holding a lock, take only locks further down this list.
//   1. SettingsService::change_mutex_: a whole settings change (check, put in effect, save the secrets
//      and the file); a load takes it only to put its result in place.
//   2. a LocalStore's re-entrant lock(), a SecretStore's re-entrant lock (never one under the other):
//      their own files. run_due holds the store's lock around a task's last save, so that a deletion
//      meanwhile is seen.
//   3. leaves, which take nothing while held: SettingsService::current_mutex_, ActiveStores' mutex,
//      RunRegistry's mutex, ApprovalBroker's lock, the ErrorRing's lock.
// The AccountClient's re-entrant lock stands apart: it is never taken under 1 (the key report goes out
// after the change), and under it only the leaves are (the error ring, through the broken-file listener).
// No event is written and no approval waited for while any of these is held.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account_facade.hpp"
#include "app/active_stores.hpp"
#include "app/approval_broker.hpp"
#include "app/chat_runs.hpp"
#include "app/file_panel.hpp"
#include "app/memory_service.hpp"
#include "app/run_assembly.hpp"
#include "app/schedule_service.hpp"
#include "app/settings.hpp"
#include "app/settings_service.hpp"
#include "app/skill_service.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "diagnostics/error_ring.hpp"
#include "model/chat_client.hpp"
#include "platform/env.hpp"
#include "tools/callbacks.hpp"

namespace kivo::account {
class AccountClient;
}

namespace kivo::app {

struct ApplicationOptions {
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
  account::AccountClient& account() { return account_->client(); }
  ApprovalBroker& approvals() { return approvals_; }
  file_panel::FilePanel& file_panel() { return file_panel_; }
  // The active account's stores; callers keep the pointer for the whole of their work, so a sign-in
  // switching folders meanwhile cannot pull a store away under them.
  std::shared_ptr<storage::LocalStore> store() const { return stores_.store(); }
  std::shared_ptr<storage::SecretStore> secrets() const { return stores_.secrets(); }

  // --- sign-in (the frame's gate) and the account facade
  bool signed_in() const { return account_->signed_in(); }
  bool account_authenticated() const { return account_->authenticated(); }
  core::Json account_status() { return account_->status(); }
  core::Json set_account_server(const std::string& server_url) { return account_->set_server(server_url); }
  core::Json register_account(const std::string& username, const std::string& password, const std::string& display_name,
                              bool accepted_user_agreement, bool accepted_privacy_policy,
                              bool accepted_enterprise_data_notice);
  core::Json login_account(const std::string& username, const std::string& password) {
    return account_->login(username, password);
  }
  core::Json logout_account() { return account_->logout(); }
  // Reopens the stores in the folder of the account now signed in and reloads its settings.
  void activate_account();
  // Tells the account service which provider, model and key are in use (fingerprint and last four
  // characters only). An empty object when nothing was sent.
  core::Json report_key_binding(const std::string& provider_id, const std::string& model, const std::string& api_key) {
    return account_->report_key_binding(provider_id, model, api_key);
  }
  core::Json export_account_data() { return account_->export_data(); }
  core::Json list_account_devices() { return account_->list_devices(); }
  core::Json revoke_account_device(const std::string& session_id) { return account_->revoke_device(session_id); }
  core::Json revoke_other_account_devices() { return account_->revoke_other_devices(); }
  core::Json accept_legal_documents() { return account_->accept_legal_documents(); }
  // Builds the diagnostics report from the current state and uploads it under the user's sign-in.
  core::Json upload_diagnostic() { return account_->upload_diagnostic(); }

  // --- diagnostics
  void record_error(std::string_view component, std::string_view message);
  const diagnostics::ErrorRing& error_ring() const { return errors_; }

  // --- settings and the model client
  core::Json public_settings() const { return snapshot()->public_view(); }
  std::shared_ptr<const Settings> snapshot() const { return settings_.snapshot(); }
  core::Json update_settings(const core::Json& values);
  core::Json select_workspace(const std::string& current) { return settings_.select_workspace(current); }
  std::unique_ptr<model::ChatClient> make_client() { return app::make_client(*snapshot()); }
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
                const EmitEvent& emit, bool team_mode = false) {
    chats_.run(session_id, user_message, attachments, emit, team_mode);
  }
  bool cancel_run(const std::string& session_id) { return chats_.cancel(session_id); }
  core::Json multimodal_content(const std::string& text, const core::Json& attachments) {
    return ChatRuns::multimodal_content(*snapshot(), text, attachments);
  }
  tools::ToolRuntime make_runtime(tools::ApprovalCallback approval);
  std::string enabled_skill_instructions() { return RunAssembly::skill_instructions(assembly_.basis()); }
  core::Json enabled_tool_schemas() { return RunAssembly::offered_tool_schemas(assembly_.basis()); }

  // --- skills (their failures are core::InvalidInput with the message shown)
  core::Json list_skills() { return skills_.list(); }
  core::Json install_skill(const std::string& skill_id, const std::vector<std::string>& granted_permissions) {
    return skills_.install(skill_id, granted_permissions);
  }
  core::Json create_custom_skill(const std::string& name, const std::string& description,
                                 const std::string& instructions);  // always refused
  core::Json toggle_skill(const std::string& skill_id, bool enabled) { return skills_.toggle(skill_id, enabled); }
  core::Json update_skill_permissions(const std::string& skill_id,
                                      const std::vector<std::string>& granted_permissions) {
    return skills_.update_permissions(skill_id, granted_permissions);
  }
  core::Json learn_skill(const std::string& skill_id, const std::string& note) { return skills_.learn(skill_id, note); }
  bool uninstall_skill(const std::string& skill_id) { return skills_.uninstall(skill_id); }

  // --- long-term memories
  core::Json list_memories() { return memories_.list(); }  // {"items": [...]}
  core::Json save_memory(const std::string& title, const std::string& content, const std::string& memory_id = "",
                         bool enabled = true) {
    return memories_.save(title, content, memory_id, enabled);
  }
  bool delete_memory(const std::string& memory_id) { return memories_.remove(memory_id); }

  // --- scheduled tasks
  // True while the scheduled-tasks skill is installed, enabled and granted schedule.run.
  bool scheduled_skill_enabled() { return schedules_.available(); }
  core::Json list_schedules() { return schedules_.list(); }  // {"available": …, "items": [...]}
  // Checks and normalises a task from the page or the agent, then stores it.
  core::Json save_schedule(const core::Json& schedule) { return schedules_.save(schedule); }
  bool delete_schedule(const std::string& schedule_id) { return schedules_.remove(schedule_id); }
  // One pass of the scheduler: runs the tasks that are due, one after another.
  void run_due_schedules() { schedules_.run_due(platform::Env::system().now()); }
  // The same with the time the due times are compared with (the scheduler's clock).
  void run_due_schedules(core::SystemTime pass_time) { schedules_.run_due(pass_time); }

  // --- the organisation (app/enterprise.cpp): its spaces and uploads, the mirror after each
  // interactive chat run, and the team workspace on the account service, relayed unread
  core::Json enterprise_context();
  core::Json enterprise_spaces();
  core::Json enterprise_uploads();
  core::Json upload_enterprise_session(const std::string& session_id, const std::string& space_id, bool consent);
  // Through the file panel's workspace rules and preview.
  core::Json upload_enterprise_file(const std::string& relative_path, const std::string& space_id, bool consent);
  // Never fails; a failure goes to the error ring as "enterprise_sync".
  void sync_enterprise_session(const core::Json& session);
  // The team chat's client; "企业管理员尚未配置企业模型…" when the organisation has no model.
  std::unique_ptr<model::ChatClient> make_team_client();
  core::Json team_bootstrap();
  core::Json team_members();
  core::Json create_team_member(const core::Json& body);
  core::Json recycle_team_member(const std::string& user_id);
  core::Json restore_team_member(const std::string& user_id);
  core::Json purge_team_member(const std::string& user_id);
  core::Json team_projects();
  core::Json team_brain();
  core::Json propose_team_brain(const core::Json& body);
  core::Json create_team_task(const core::Json& body);
  core::Json update_team_task(const std::string& task_id, const core::Json& body);
  core::Json team_models();
  core::Json save_team_model(const core::Json& body);
  core::Json team_request(const std::string& path, const std::string& method,
                          const std::optional<core::Json>& body = std::nullopt);

 private:
  const config::Config base_config_;
  const std::string token_;
  diagnostics::ErrorRing errors_;
  ActiveStores stores_;
  ApprovalBroker approvals_;
  SettingsService settings_;
  RunAssembly assembly_;
  ScheduleService schedules_;
  ChatRuns chats_;
  SkillService skills_;
  MemoryService memories_;
  file_panel::FilePanel file_panel_;
  std::unique_ptr<AccountFacade> account_;  // made last: the stores open in its folder
};

}  // namespace kivo::app
