#include "account/account_client.hpp"
#include "app/application.hpp"
#include "diagnostics/report.hpp"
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

core::Json KivoApplication::list_account_devices() { return account_->list_devices(); }

core::Json KivoApplication::revoke_account_device(const std::string& session_id) {
  return account_->revoke_device(session_id);
}

core::Json KivoApplication::revoke_other_account_devices() { return account_->revoke_other_devices(); }

core::Json KivoApplication::accept_legal_documents() { return account_->accept_legal_documents(); }

core::Json KivoApplication::upload_diagnostic() {
  auto store = this->store();
  core::Json report = diagnostics::build_report(snapshot(), account_->server_url(), store->list_sessions().size(),
                                                store->list_skills().size(), errors_.entries());
  return account_->upload_diagnostic(report);
}

}  // namespace kivo::app
