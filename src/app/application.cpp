#include "app/application.hpp"

#include "core/random.hpp"

namespace kivo::app {

KivoApplication::KivoApplication(config::Config config, WorkspacePicker workspace_picker)
    : base_config_(std::move(config)),
      workspace_picker_(std::move(workspace_picker)),
      token_(core::new_token(32)),
      settings_(default_settings(base_config_)) {}

bool KivoApplication::signed_in() const {
  if (signed_in_for_test_) return *signed_in_for_test_;
  return false;
}

bool KivoApplication::account_authenticated() const { return signed_in(); }

void KivoApplication::record_error(std::string_view component, std::string_view message) {
  errors_.record(component, message);
}

SettingsRecord KivoApplication::snapshot() const {
  std::lock_guard lock(settings_lock_);
  return settings_;
}

core::Json KivoApplication::public_settings() const { return public_view(snapshot()); }

core::Json KivoApplication::status() const {
  core::Json answer = core::Json::object();
  answer["name"] = "Kivo";
  answer["version"] = config::PACKAGE_VERSION;
  answer["settings"] = public_settings();
  return answer;
}

void KivoApplication::run_due_schedules() {}

}  // namespace kivo::app
