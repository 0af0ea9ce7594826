#include "account/account_client.hpp"
#include "app/application.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "storage/local_store.hpp"

namespace kivo::app {

core::Json KivoApplication::account_status() { return account_->status(); }

core::Json KivoApplication::set_account_server(const std::string& server_url) {
  // The client forgets the sign-in; the stores switch with the next sign-in.
  return account_->set_server_url(server_url);
}

core::Json KivoApplication::register_account(const std::string& username, const std::string& password,
                                             const std::string& display_name, bool accepted_user_agreement,
                                             bool accepted_privacy_policy, bool accepted_enterprise_data_notice) {
  core::Json status = account_->register_(username, password, display_name, accepted_user_agreement,
                                          accepted_privacy_policy, accepted_enterprise_data_notice);
  activate_account();
  return status;
}

core::Json KivoApplication::login_account(const std::string& username, const std::string& password) {
  core::Json status = account_->login(username, password);
  activate_account();
  return status;
}

core::Json KivoApplication::logout_account() {
  core::Json status = account_->logout();
  activate_account();
  return status;
}

core::Json KivoApplication::report_key_binding(const std::string& provider_id, const std::string& model,
                                               const std::string& api_key) {
  // Without a token there is nobody to tell.
  if (api_key.empty() || !account_->authenticated()) return core::Json::object();
  core::Json report = core::Json::object();
  report["provider_id"] = provider_id.empty() ? "custom" : provider_id;
  report["model"] = model;
  report["key_fingerprint"] = core::sha256_hex(api_key);
  size_t length = core::text::length(api_key);
  report["key_last4"] = length <= 4 ? api_key : core::text::substr(api_key, length - 4);
  return account_->_request("/api/account/key-bindings", "PUT", report, account_->_ensure_access_token());
}

core::Json KivoApplication::export_account_data() { return store()->export_account_data(); }

}  // namespace kivo::app
