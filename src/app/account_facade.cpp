/*
 * Joins the account client to the stores and settings of whoever is signed in. Registering,
 * signing in and signing out first change the client's state and then call `activate_`, which
 * reads that state to choose the folder, so the order cannot be turned round. The other calls
 * mostly pass straight to the client, while the export and the diagnostics report read the current
 * store through its source.
 */
#include "app/account_facade.hpp"

#include "account/account_client.hpp"
#include "diagnostics/report.hpp"
#include "storage/local_store.hpp"

namespace kivo::app {

namespace {

const char* const CANNOT_OPEN_ACCOUNT_FOLDER = "登录后无法打开账号的数据文件夹：";
const char* const SIGNED_OUT_AGAIN = "；已退出登录";

// After a sign-in the account's own folder must open; when it cannot, the sign-in is taken back, so
// that a failure answered never leaves the program signed in with the stores of another folder.
void activate_or_sign_out(account::AccountClient& account, const std::function<void()>& activate) {
  try {
    activate();
  } catch (const std::exception& failure) {
    // Built before the clean-up, whose own failure must not replace the first cause.
    const std::string message = CANNOT_OPEN_ACCOUNT_FOLDER + std::string(failure.what());
    try {
      // The sign-out has to precede the second activate(), which then opens the folder that
      // applies without this sign-in.
      account.logout();
      activate();
    } catch (const std::exception&) {
      // Undoing failed as well, so the message leaves out the claim that the user is signed out
      // again.
      throw core::AccountError(message);
    }
    throw core::AccountError(message + SIGNED_OUT_AGAIN);
  }
}

}  // namespace

AccountFacade::AccountFacade(std::optional<std::filesystem::path> app_root, std::function<void()> activate,
                             StoreSource store, SettingsSource settings, const diagnostics::ErrorRing& errors)
    : account_(std::make_unique<account::AccountClient>(std::move(app_root))),
      activate_(std::move(activate)),
      store_(std::move(store)),
      settings_(std::move(settings)),
      errors_(errors) {
  // `activate_` is not called here: the owner's callback may reach back to this facade, which its
  // owner does not hold until the constructor returns.
  account_->bootstrap();
}

// Defined here because the header only declares AccountClient, and unique_ptr needs the complete
// type to delete it.
AccountFacade::~AccountFacade() = default;

bool AccountFacade::signed_in() const { return account_->has_user(); }

bool AccountFacade::authenticated() const { return account_->authenticated(); }

core::Json AccountFacade::status() { return account_->status(); }

core::Json AccountFacade::set_server(const std::string& server_url) {
  // The client forgets the sign-in; the stores switch with the next sign-in.
  return account_->set_server_url(server_url);
}

core::Json AccountFacade::register_account(const std::string& username, const std::string& password,
                                           const std::string& display_name, bool accepted_user_agreement,
                                           bool accepted_privacy_policy, bool accepted_enterprise_data_notice) {
  core::Json status = account_->register_(username, password, display_name, accepted_user_agreement,
                                          accepted_privacy_policy, accepted_enterprise_data_notice);
  activate_or_sign_out(*account_, activate_);
  return status;
}

// A refused login that throws leaves before the stores are touched. The status returned is the one
// from the login, taken before activation.
core::Json AccountFacade::login(const std::string& username, const std::string& password) {
  core::Json status = account_->login(username, password);
  activate_or_sign_out(*account_, activate_);
  return status;
}

core::Json AccountFacade::logout() {
  core::Json status = account_->logout();
  // A failure here goes to the caller as it is; the sign-out is not taken back.
  activate_();
  return status;
}

core::Json AccountFacade::report_key_binding(const std::string& provider_id, const std::string& model,
                                             const std::string& api_key) {
  return account_->report_key_binding(provider_id, model, api_key);
}

// The temporary pointer keeps the store alive until the export has returned.
core::Json AccountFacade::export_data() { return store_()->export_account_data(); }

core::Json AccountFacade::list_devices() { return account_->list_devices(); }

core::Json AccountFacade::revoke_device(const std::string& session_id) { return account_->revoke_device(session_id); }

core::Json AccountFacade::revoke_other_devices() { return account_->revoke_other_devices(); }

core::Json AccountFacade::accept_legal_documents() { return account_->accept_legal_documents(); }

core::Json AccountFacade::diagnostic_report() {
  // One pointer serves both counts, so they describe the same store even when a sign-in switches
  // folders in between.
  auto store = store_();
  return diagnostics::build_report(settings_()->record, account_->server_url(), store->list_sessions().size(),
                                   store->list_skills().size(), errors_.entries());
}

// Builds the report afresh, so it can differ from one shown earlier.
core::Json AccountFacade::upload_diagnostic() { return account_->upload_diagnostic(diagnostic_report()); }

}  // namespace kivo::app
