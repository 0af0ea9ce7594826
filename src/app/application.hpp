#pragma once
// The one object behind the local API: every route calls one of its operations.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "diagnostics/error_ring.hpp"

namespace kivo::app {

// Opens a folder chooser starting at the given folder; nullopt when the user cancels.
using WorkspacePicker = std::function<std::optional<std::string>(const std::string& current)>;

class KivoApplication {
 public:
  explicit KivoApplication(config::Config config, WorkspacePicker workspace_picker = {});
  KivoApplication(const KivoApplication&) = delete;
  KivoApplication& operator=(const KivoApplication&) = delete;

  const config::Config& base_config() const { return base_config_; }
  // The per-launch local API token: 32 random bytes, URL-safe base64 without padding.
  const std::string& token() const { return token_; }

  // Whether a user is signed in: the frame's gate for every route but the account routes.
  bool signed_in() const;
  // Whether the sign-in is still valid after an account failure (decides `reauth_required`).
  bool account_authenticated() const;

  void record_error(std::string_view component, std::string_view message);
  const diagnostics::ErrorRing& error_ring() const { return errors_; }

  core::Json public_settings() const;
  // A consistent copy of the settings record.
  SettingsRecord snapshot() const;

  // GET /api/status.
  core::Json status() const;

  // One pass of the scheduler: runs the tasks that are due.
  void run_due_schedules();

  // Tests stand in for the account service with this.
  void set_signed_in_for_test(std::optional<bool> signed_in) { signed_in_for_test_ = signed_in; }

 private:
  config::Config base_config_;
  WorkspacePicker workspace_picker_;
  std::string token_;
  diagnostics::ErrorRing errors_;
  mutable std::recursive_mutex settings_lock_;
  SettingsRecord settings_;
  std::optional<bool> signed_in_for_test_;
};

}  // namespace kivo::app
