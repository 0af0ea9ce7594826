// The master key in the Secret Service (libsecret), held there as base64 text.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/base64.hpp"
#include "platform/linux/secret_protection_keys.hpp"

#if defined(KIVO_HAVE_LIBSECRET)
#include <libsecret/secret.h>
#include <openssl/rand.h>
#endif

namespace kivo::platform::detail {

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Systems with a user bus socket leave the variable unset and let clients find the socket.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

#if defined(KIVO_HAVE_LIBSECRET)
namespace {

const char* const ATTRIBUTE = "purpose";
const char* const PURPOSE = "secret-protection";

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.kivo.MasterKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = ATTRIBUTE;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &value;
}

std::string lookup() {
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(schema(), nullptr, &error, ATTRIBUTE, PURPOSE, nullptr);
  if (error) g_error_free(error);
  if (!stored) return {};
  const std::optional<std::string> key = core::base64::decode_strict(stored);
  secret_password_free(stored);
  if (!key || key->size() != MASTER_KEY_BYTES) return {};
  return *key;
}

bool store(const std::string& key) {
  const std::string text = core::base64::encode(key);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kivo master key",
                                                 text.c_str(), nullptr, &error, ATTRIBUTE, PURPOSE, nullptr);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace

std::string secret_service_key(bool create) {
  if (!session_bus_present()) return {};
  std::string key = lookup();
  if (!key.empty() || !create) return key;
  std::string fresh(MASTER_KEY_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) != 1) return {};
  if (!store(fresh)) return {};
  // Read back what is kept: when two programs stored at once, the one the service holds wins for both.
  return lookup();
}

#else

std::string secret_service_key(bool) { return {}; }

#endif

}  // namespace kivo::platform::detail
