#include "core/curl_setup.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kivo::core {

namespace {

bool curl_uses_openssl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
}

// Adds the certificates of the file to the store curl has already filled with the system's.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  auto* bundle = static_cast<ExtraCaBundle*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, bundle->path.c_str()) != 1) {
    bundle->failed = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

std::optional<std::string> c_library_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::atomic<EnvironmentReader> environment_reader{&c_library_environment};

}  // namespace

void set_environment_reader(EnvironmentReader reader) {
  environment_reader.store(reader != nullptr ? reader : &c_library_environment);
}

std::string extra_ca_bundle_path() {
  const std::optional<std::string> named = environment_reader.load()("KIVO_CA_BUNDLE");
  return named ? *named : std::string();
}

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool trust_extra_ca_bundle(CURL* curl, ExtraCaBundle& bundle) {
#ifdef _WIN32
  // Windows keeps its trusted roots in the system's certificate store, not in a file: curl reads that
  // store into OpenSSL's, and KIVO_CA_BUNDLE is added to it below. Core comes before platform, and this
  // one option is the only difference, hence the switch here.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  bundle.path = extra_ca_bundle_path();
  if (bundle.path.empty()) return false;
  if (curl_uses_openssl()) {
#if LIBCURL_VERSION_NUM >= 0x075700
    // A cached store would be shared and could be swapped in after the extra certificates were added.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &bundle);
  } else {
    // Other TLS back ends cannot add to the system store; the extra file then stands alone.
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.path.c_str());
  }
  return true;
}

}  // namespace kivo::core
