#pragma once
// Protection of secrets at rest, bound to the current user (DPAPI on Windows; on Linux AES-256-GCM with
// a per-user master key from the Secret Service, or a 0600 key file when none runs).
#include <string>
#include <string_view>

namespace kivo::platform {

// Returns the protected form of `text` as standard base64. `description` is stored with the value where
// the back end supports it. Throws kivo::core::SecretStoreError when protection is not available.
std::string protect(std::string_view text, std::string_view description);
// Reverses protect(). Throws kivo::core::SecretStoreError when the value is not base64, was protected by
// another user or machine, or was altered.
std::string unprotect(std::string_view protected_base64);

}  // namespace kivo::platform
