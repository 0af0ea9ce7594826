#pragma once
// The organisation models' API keys at rest: AES-256-GCM under the service's own key, a 32-byte file
// beside the database (0600 where the system has modes), made on first start. Only the sealed form is
// stored; a database copied without the key file reveals no key.
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::account_service {

class KeySeal {
 public:
  // Reads the key file, creating it when missing. Throws std::runtime_error with a Chinese message when
  // the file exists but is not a key (it is never replaced: every sealed key depends on it).
  explicit KeySeal(const std::filesystem::path& key_file);

  // Base64 of nonce, ciphertext and tag; `context` (the owner's id) is authenticated with it, so a sealed
  // value moved to another owner does not open.
  std::string seal(std::string_view plain, std::string_view context) const;
  // Throws std::runtime_error when the value was altered, moved or sealed under another key.
  std::string open(std::string_view sealed, std::string_view context) const;

 private:
  std::string key_;
};

// The key file of a database: "<db>.key".
std::filesystem::path key_file_for(const std::string& db_path);

}  // namespace kivo::account_service
