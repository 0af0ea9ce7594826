#include "account/account_client.hpp"
#include "app/application.hpp"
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
  return account_->report_key_binding(provider_id, model, api_key);
}

core::Json KivoApplication::export_account_data() { return store()->export_account_data(); }

}  // namespace kivo::app
