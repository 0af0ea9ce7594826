#pragma once
// One libcurl handle aimed at a mail server over TLS from the first byte (imaps, smtps): certificate and
// host name verified, the extra CA file of KIVO_CA_BUNDLE trusted beside the system's, no proxy.
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/curl_setup.hpp"

namespace kivo::mail::detail {

class CurlTransport {
 public:
  // `wait` bounds the connection set-up and every wait for the server.
  CurlTransport(std::string_view scheme, const std::string& host, int port, std::chrono::seconds wait);
  ~CurlTransport();
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  CURL* handle() const { return curl_; }
  // False when host and port do not make an address (the reason is in address_problem()).
  bool address_ok() const { return address_problem_.empty(); }
  const std::string& address_problem() const { return address_problem_; }

  // Failures of the network or TLS (unreachable, refused, time-out, certificate) as opposed to the
  // server's protocol answers (login refused, command rejected).
  static bool is_network_failure(CURLcode code);
  // The operating system's text for a failed transfer when it left one, else libcurl's reason.
  std::string failure_text(CURLcode code) const;

 private:
  CURL* curl_ = nullptr;
  CURLU* url_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {0};
  core::ExtraCaBundle extra_ca_;
  std::string address_problem_;
};

}  // namespace kivo::mail::detail
