#include "storage/secret_store.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/secret_protection.hpp"
#include "storage/json_file.hpp"

namespace kivo::storage {

using core::Json;

SecretStore::SecretStore(const fs::path& folder, platform::Env& env)
    : env_(env),
      path_(platform::files::resolve(fs::absolute(folder), env_) / "secrets.json"),
      temp_path_(path_.parent_path() / "secrets.tmp") {}

Json SecretStore::load() const {
  // The full parser refuses text that is not UTF-8, so a damaged file simply reads as empty.
  auto value = read_json_file(path_, env_);
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

std::string SecretStore::get(std::string_view name) const {
  // No lock: `set` replaces the file by a rename, so this sees the old or the new file whole.
  Json secrets = load();
  auto it = secrets.find(std::string(name));
  if (it == secrets.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return "";
  try {
    std::string text = platform::unprotect(it->get_ref<const std::string&>());
    return core::text::is_valid_utf8(text) ? text : std::string();
  } catch (const std::exception&) {
    // A secret that cannot be decrypted behaves exactly like an absent one.
    return "";
  }
}

void SecretStore::set(std::string_view name, std::string_view value) {
  std::lock_guard hold(lock_);
  Json secrets = load();
  if (!value.empty()) {
    secrets[std::string(name)] = platform::protect(value, SECRET_DESCRIPTION);
  } else {
    secrets.erase(std::string(name));
  }
  write_through_temp(path_, temp_path_, core::dumps_pretty(secrets), env_);
}

}  // namespace kivo::storage
