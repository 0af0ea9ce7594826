// The master key in the Secret Service (libsecret), held there as base64 text. libsecret (and with it
// GLib) is loaded only when a session bus exists: a headless server never maps those libraries, which
// keeps an idle program small.
#include <dlfcn.h>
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

// The few entry points we use, resolved from the library at the first need; all null when it is missing.
struct Library {
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&g_error_free) free_error = nullptr;
  bool usable() const { return lookup && store && free_password && free_error; }
};

const Library& library() {
  static const Library loaded = [] {
    Library l;
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return l;
    // dlsym on the handle also searches the library's own dependencies, GLib among them.
    l.lookup = reinterpret_cast<decltype(l.lookup)>(::dlsym(handle, "secret_password_lookup_sync"));
    l.store = reinterpret_cast<decltype(l.store)>(::dlsym(handle, "secret_password_store_sync"));
    l.free_password = reinterpret_cast<decltype(l.free_password)>(::dlsym(handle, "secret_password_free"));
    l.free_error = reinterpret_cast<decltype(l.free_error)>(::dlsym(handle, "g_error_free"));
    return l;
  }();
  return loaded;
}

std::string lookup() {
  const Library& lib = library();
  GError* error = nullptr;
  gchar* stored = lib.lookup(schema(), nullptr, &error, ATTRIBUTE, PURPOSE, nullptr);
  if (error) lib.free_error(error);
  if (!stored) return {};
  const std::optional<std::string> key = core::base64::decode_strict(stored);
  lib.free_password(stored);
  if (!key || key->size() != MASTER_KEY_BYTES) return {};
  return *key;
}

bool store(const std::string& key) {
  const std::string text = core::base64::encode(key);
  const Library& lib = library();
  GError* error = nullptr;
  const gboolean ok = lib.store(schema(), SECRET_COLLECTION_DEFAULT, "Kivo master key", text.c_str(), nullptr, &error,
                                ATTRIBUTE, PURPOSE, nullptr);
  if (error) lib.free_error(error);
  return ok;
}

}  // namespace

std::string secret_service_key(bool create) {
  if (!session_bus_present() || !library().usable()) return {};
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
