#pragma once
// The settings of the account signed in: loaded when its stores open, changed by the page, and handed out
// as one immutable snapshot that a run reads from start to end.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "config/config.hpp"
#include "core/json.hpp"

namespace kivo::app {

// Opens a folder chooser starting at the given folder; nullopt when the user cancels.
using WorkspacePicker = std::function<std::optional<std::string>(const std::string& current)>;

class SettingsService {
 public:
  SettingsService(config::Config base_config, StoreSource store, SecretsSource secrets, WorkspacePicker picker);

  // Reads the account's settings file and secrets over the configuration's defaults.
  void load();
  std::shared_ptr<const Settings> snapshot() const;
  // Checks and normalises the page's values, puts them in effect and saves them; the settings now in
  // effect. Refusals are core::InvalidInput with the message shown.
  std::shared_ptr<const Settings> update(const core::Json& values);
  core::Json select_workspace(const std::string& current) const;

 private:
  const config::Config base_config_;
  StoreSource store_;
  SecretsSource secrets_;
  WorkspacePicker picker_;
  // Held across a whole change (check, put in effect, save), so changes never interleave; the stores'
  // locks may be taken under it, never the other way round.
  std::mutex change_mutex_;
  mutable std::mutex current_mutex_;  // a leaf guarding `current_` only
  std::shared_ptr<const Settings> current_;
};

}  // namespace kivo::app
