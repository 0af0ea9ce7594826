#pragma once
// The account service as the page reaches it: sign-in and its folder switch, devices, legal documents,
// the key report and the diagnostics upload.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "core/json.hpp"
#include "diagnostics/error_ring.hpp"

namespace kivo::account {
class AccountClient;
}

namespace kivo::app {

class AccountFacade {
 public:
  // `activate` opens the stores of whoever is signed in now and loads their settings.
  AccountFacade(std::optional<std::filesystem::path> app_root, std::function<void()> activate, StoreSource store,
                SettingsSource settings, const diagnostics::ErrorRing& errors);
  ~AccountFacade();

  account::AccountClient& client() { return *account_; }
  bool signed_in() const;
  bool authenticated() const;
  core::Json status();
  core::Json set_server(const std::string& server_url);
  core::Json register_account(const std::string& username, const std::string& password, const std::string& display_name,
                              bool accepted_user_agreement, bool accepted_privacy_policy,
                              bool accepted_enterprise_data_notice);
  core::Json login(const std::string& username, const std::string& password);
  core::Json logout();
  core::Json report_key_binding(const std::string& provider_id, const std::string& model, const std::string& api_key);
  core::Json export_data();
  core::Json list_devices();
  core::Json revoke_device(const std::string& session_id);
  core::Json revoke_other_devices();
  core::Json accept_legal_documents();
  // The report an upload would send now, for the page to show before the user decides.
  core::Json diagnostic_report();
  core::Json upload_diagnostic();

 private:
  std::unique_ptr<account::AccountClient> account_;
  std::function<void()> activate_;
  StoreSource store_;
  SettingsSource settings_;
  const diagnostics::ErrorRing& errors_;
};

}  // namespace kivo::app
