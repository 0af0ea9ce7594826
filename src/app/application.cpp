#include "app/application.hpp"

#include "account/account_client.hpp"
#include "core/random.hpp"
#include "storage/json_file.hpp"
#include "storage/local_store.hpp"
#include "storage/secret_store.hpp"

namespace kivo::app {

KivoApplication::KivoApplication(config::Config config, ApplicationOptions options) : base_config_(std::move(config)) {
  storage::set_broken_file_listener(
      [this](const auto&, const std::string& reason) { record_error("storage", reason); });
  // The account comes first: the store opens in the folder of whoever is signed in.
  account_ = std::make_unique<account::AccountClient>(options.app_root);
  account_->bootstrap();
  if (options.store) {
    store_given_ = true;
    store_ = std::move(options.store);
    secrets_ = std::make_shared<storage::SecretStore>(store_->root());
  } else {
    open_account_stores();
  }
  workspace_picker_ = std::move(options.workspace_picker);
  token_ = core::new_token(32);
  settings_ = SettingsRecord::object();
  load_account_settings();
}

KivoApplication::~KivoApplication() { storage::set_broken_file_listener({}); }

void KivoApplication::open_account_stores() {
  auto store = std::make_shared<storage::LocalStore>(account_->user_data_root());
  auto secrets = std::make_shared<storage::SecretStore>(store->root());
  std::lock_guard lock(stores_mutex_);
  store_ = std::move(store);
  secrets_ = std::move(secrets);
}

void KivoApplication::activate_account() {
  open_account_stores();
  load_account_settings();
}

std::shared_ptr<storage::LocalStore> KivoApplication::store() const {
  std::lock_guard lock(stores_mutex_);
  return store_;
}

std::shared_ptr<storage::SecretStore> KivoApplication::secrets() const {
  std::lock_guard lock(stores_mutex_);
  return secrets_;
}

bool KivoApplication::signed_in() const {
  if (signed_in_for_test_) return *signed_in_for_test_;
  return account_->has_user();
}

bool KivoApplication::account_authenticated() const {
  if (signed_in_for_test_) return *signed_in_for_test_;
  return account_->authenticated();
}

void KivoApplication::record_error(std::string_view component, std::string_view message) {
  errors_.record(component, message);
}

core::Json KivoApplication::status() const {
  core::Json answer = core::Json::object();
  answer["name"] = "Kivo";
  answer["version"] = config::PACKAGE_VERSION;
  answer["settings"] = public_settings();
  return answer;
}

}  // namespace kivo::app
