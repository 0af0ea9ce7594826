#pragma once
// What every libcurl user of the program shares: the one-time global set-up and the extra CA file of
// KIVO_CA_BUNDLE, trusted in addition to the system's certificates.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace kivo::core {

void curl_global_once();

struct ExtraCaBundle {
  std::string path;     // the file named by KIVO_CA_BUNDLE, "" when unset
  bool failed = false;  // set during the transfer when the file could not be loaded
};

// Reads one environment variable as UTF-8 text; nullopt when it is unset.
using EnvironmentReader = std::optional<std::string> (*)(const char* name);

// The reader of KIVO_CA_BUNDLE. By default the C library's getenv, which on Windows gives the name in
// the ANSI code page, not UTF-8: a program puts platform::environment_variable in its place at start
// (core comes before platform and cannot call it itself).
void set_environment_reader(EnvironmentReader reader);

// The file KIVO_CA_BUNDLE names now, as UTF-8; "" when it is unset or empty.
std::string extra_ca_bundle_path();

// Configures `curl` to trust the system's certificates (on Windows its certificate store) and
// KIVO_CA_BUNDLE as well; `bundle` must live as long as the transfers of `curl`. Returns whether a
// bundle is named.
bool trust_extra_ca_bundle(CURL* curl, ExtraCaBundle& bundle);

}  // namespace kivo::core
