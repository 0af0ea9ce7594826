#pragma once
// What the application's services are given: each takes only the sources it reads, as functions, so that
// a sign-in switching folders reaches every service at once and none keeps a store of its own.
#include <functional>
#include <memory>
#include <string_view>

#include "app/settings.hpp"

namespace kivo::storage {
class LocalStore;
class SecretStore;
}  // namespace kivo::storage

namespace kivo::app {

// The active account's stores; callers keep the pointer for the whole of their work.
using StoreSource = std::function<std::shared_ptr<storage::LocalStore>()>;
using SecretsSource = std::function<std::shared_ptr<storage::SecretStore>()>;
// The settings in effect: one snapshot, read once per run and passed down.
using SettingsSource = std::function<std::shared_ptr<const Settings>()>;
// Records a failure in the diagnostics ring.
using ErrorRecorder = std::function<void(std::string_view component, std::string_view message)>;

}  // namespace kivo::app
