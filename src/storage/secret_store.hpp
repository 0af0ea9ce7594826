#pragma once
// The account's secrets (model key, search key, mail password), protected for the current user and
// kept as base64 text in `secrets.json` beside the account's other files.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/env.hpp"

namespace kivo::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view SECRET_DESCRIPTION = "Kivo Local Secret";
inline constexpr std::string_view MODEL_API_KEY_SECRET = "model_api_key";
inline constexpr std::string_view WEB_SEARCH_KEY_SECRET = "web_search_key";
inline constexpr std::string_view EMAIL_PASSWORD_SECRET = "email_password";

class SecretStore {
 public:
  // A store for `secrets.json` in `folder` (the folder of the account's LocalStore, which creates it).
  explicit SecretStore(const fs::path& folder, platform::Env& env = platform::Env::system());
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  const fs::path& path() const { return path_; }

  // The secret, or "" when it is absent or cannot be decrypted (other user, other machine, altered).
  std::string get(std::string_view name) const;
  // Stores the value protected; an empty value removes the secret. Throws core::SecretStoreError when
  // protection fails and core::IoError when the file cannot be written; the file is then unchanged.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name) { set(name, ""); }

 private:
  core::Json load() const;

  platform::Env& env_;
  fs::path path_;
  fs::path temp_path_;
  std::recursive_mutex lock_;
};

}  // namespace kivo::storage
