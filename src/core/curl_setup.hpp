#pragma once
// What every libcurl user of the program shares: the one-time global set-up and the extra CA file of
// KIVO_CA_BUNDLE, trusted in addition to the system's certificates.
#include <curl/curl.h>

#include <string>

namespace kivo::core {

void curl_global_once();

struct ExtraCaBundle {
  std::string path;     // the file named by KIVO_CA_BUNDLE, "" when unset
  bool failed = false;  // set during the transfer when the file could not be loaded
};

// Configures `curl` to trust the system's certificates (on Windows its certificate store) and
// KIVO_CA_BUNDLE as well; `bundle` must live as long as the transfers of `curl`. Returns whether a
// bundle is named.
bool trust_extra_ca_bundle(CURL* curl, ExtraCaBundle& bundle);

}  // namespace kivo::core
