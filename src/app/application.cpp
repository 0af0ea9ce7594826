/*
 * Wires the services together and carries the operations that need more than one of them. The
 * services receive callbacks that fetch the active store or settings snapshot when called, so
 * replacing the stores and reloading the settings is enough to switch accounts. Start-up has a
 * fixed order: error listener, account, stores, settings, then the organisation hooks for chats.
 */
#include "app/application.hpp"

#include "account/account_client.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "model/provider_chat_client.hpp"
#include "storage/json_file.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::app {

using core::Json;

// The callbacks capture `this` while members are still being built, so a service must not call
// them from its constructor; signed_in(), for one, needs account_, which is null until the body
// below sets it. Members are initialised in the order of their declaration, not of this list.
KivoApplication::KivoApplication(config::Config config, ApplicationOptions options)
    : base_config_(std::move(config)),
      token_(core::new_token(32)),
      settings_(
          base_config_, [this] { return stores_.store(); }, [this] { return stores_.secrets(); },
          std::move(options.workspace_picker)),
      assembly_(
          base_config_, [this] { return settings_.snapshot(); }, [this] { return stores_.store(); },
          [this](const Json& schedule) { return schedules_.save(schedule); }),
      schedules_([this] { return stores_.store(); }, assembly_, [this] { return signed_in(); },
                 [this](std::string_view component, std::string_view message) { record_error(component, message); }),
      chats_(assembly_, approvals_,
             [this](std::string_view component, std::string_view message) { record_error(component, message); }),
      skills_([this] { return stores_.store(); }),
      memories_([this] { return stores_.store(); }),
      file_panel_([this] { return settings_.snapshot(); }, [this] { return stores_.store(); }, assembly_) {
  // Set before the account and the stores are opened, so that a broken file met while they load is
  // already recorded.
  storage::set_broken_file_listener(
      [this](const auto&, const std::string& reason) { record_error("storage", reason); });
  // The account comes first: the store opens in the folder of whoever is signed in.
  account_ = std::make_unique<AccountFacade>(
      options.app_root, [this] { activate_account(); }, [this] { return stores_.store(); },
      [this] { return settings_.snapshot(); }, errors_);
  // The same two steps as activate_account(), done here because the facade's constructor does not
  // activate.
  stores_.open(account_->client().user_data_root());
  settings_.load();
  chats_.set_organisation(OrganisationHooks{[this] { return make_team_client(); },
                                            [this](const Json& session) { sync_enterprise_session(session); }});
}

// The listener holds `this`, so it is removed before the members, errors_ among them, are
// destroyed.
KivoApplication::~KivoApplication() { storage::set_broken_file_listener({}); }

void KivoApplication::activate_account() {
  // Opened first, because the settings are loaded through the active stores. If opening throws,
  // the load is not reached.
  stores_.open(account_->client().user_data_root());
  settings_.load();
}

Json KivoApplication::register_account(const std::string& username, const std::string& password,
                                       const std::string& display_name, bool accepted_user_agreement,
                                       bool accepted_privacy_policy, bool accepted_enterprise_data_notice) {
  return account_->register_account(username, password, display_name, accepted_user_agreement, accepted_privacy_policy,
                                    accepted_enterprise_data_notice);
}

void KivoApplication::record_error(std::string_view component, std::string_view message) {
  errors_.record(component, message);
}

Json KivoApplication::status() const {
  Json answer = Json::object();
  answer["name"] = "Kivo";
  answer["version"] = config::PACKAGE_VERSION;
  answer["settings"] = public_settings();
  return answer;
}

Json KivoApplication::update_settings(const Json& values) {
  std::shared_ptr<const Settings> updated = settings_.update(values);
  // The change has already been made at this point. The report uses the settings this update
  // returned, not a new snapshot, which another change could have replaced; without a key or a
  // sign-in it is skipped.
  if (!updated->api_key.empty() && account_->signed_in()) {
    try {
      account_->report_key_binding(updated->provider_id, updated->model, updated->api_key);
    } catch (const std::exception&) {
      // The report never fails a settings change, whatever the service (or a portal in front of it)
      // answered.
    }
  }
  return updated->public_view();
}

Json KivoApplication::test_model() {
  auto client = make_client();
  Json messages = Json::array({Json{{"role", "system"}, {"content", "请只回复：Kivo 连接成功"}},
                               Json{{"role", "user"}, {"content", "测试连接"}}});
  // Sends a real request with no tools offered. A failure leaves as an exception, so the "ok"
  // below is reached only after an answer.
  Json reply = client->chat(messages, Json::array());
  Json answer = Json::object();
  answer["ok"] = true;
  const Json* content = core::json::find(reply, "content");
  // Content that is missing or not text gives an empty message, still with "ok" true.
  answer["message"] = content && content->is_string() ? content->get<std::string>() : "";
  return answer;
}

Json KivoApplication::discover_models() {
  auto client = make_client();
  // Listing models is not part of the ChatClient interface used here; a client of another kind
  // yields an empty list, not an error.
  auto* provider_client = dynamic_cast<model::ProviderChatClient*>(client.get());
  Json answer = Json::object();
  answer["models"] = provider_client ? provider_client->list_models_json() : Json::array();
  return answer;
}

tools::ToolRuntime KivoApplication::make_runtime(tools::ApprovalCallback approval) {
  return assembly_.make_runtime(assembly_.basis(false), std::move(approval));
}

Json KivoApplication::create_custom_skill(const std::string&, const std::string&, const std::string&) {
  // Thrown whatever the arguments, which are left unnamed because none is read.
  throw core::InvalidInput("正式版只允许安装 Kivo 官方签名技能");
}

}  // namespace kivo::app
