#pragma once
// Where the Linux secret protection finds its per-user master key.
//
// Environment (used by tests and by people who want a fixed place):
//   KIVO_SECRET_KEY_FILE=PATH        use the key file at PATH and never ask the Secret Service
//   KIVO_SECRET_BACKEND=file         always use the key file (default place)
//   KIVO_SECRET_BACKEND=secret-service  only the Secret Service; fail when it is not there
// Without them the Secret Service is asked first when a session bus exists, and the key file at
// $XDG_CONFIG_HOME/kivo/master.key (or ~/.config/kivo/master.key) serves otherwise.
#include <filesystem>
#include <string>

namespace kivo::platform::detail {

inline constexpr size_t MASTER_KEY_BYTES = 32;

// The master key (32 raw bytes), created on first use. Cached per source for the life of the process.
// Throws core::SecretStoreError with `failure_message` when no key can be had.
std::string master_key(const std::string& failure_message);

// The key file that the file back end uses now (after the environment overrides).
std::filesystem::path master_key_file_path();

// Reads the key file, creating it (folder 0700, file 0600, never replacing an existing one) when it
// is missing. Returns an empty string when it cannot.
std::string load_or_create_key_file(const std::filesystem::path& path);

// Whether a session bus is there to ask (asking without one would only fail or try to start one).
bool session_bus_present();
// The key kept in the Secret Service, stored there first when missing and `create` is true.
// Returns an empty string when no Secret Service answers (or the build has no libsecret) or no key
// is there.
std::string secret_service_key(bool create);

}  // namespace kivo::platform::detail
