/*
 * The constructor builds the server address and sets every libcurl option, yet opens no
 * connection; the owner runs the transfer through the bare handle. A bad address doesn't throw
 * here: its reason is kept in address_problem_, which the owner checks before connecting. After a
 * failed transfer, is_network_failure sorts the code and failure_text words it.
 */
#include "mail/curl_transport.hpp"

#include <cstdlib>

#include "platform/sockets.hpp"

namespace kivo::mail::detail {
namespace {}  // namespace

// An IPv6 literal needs brackets in a URL, so "::1" becomes "[::1]"; text already bracketed stays
// as it is.
CurlTransport::CurlTransport(std::string_view scheme, const std::string& host, int port, std::chrono::seconds wait) {
  core::curl_global_once();
  curl_ = curl_easy_init();
  url_ = curl_url();
  if (!curl_ || !url_) throw std::bad_alloc();

  // The address is assembled part by part, so a host text can never smuggle in a path, user or port.
  const std::string bracketed = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  if (curl_url_set(url_, CURLUPART_SCHEME, std::string(scheme).c_str(), 0) != CURLUE_OK ||
      curl_url_set(url_, CURLUPART_HOST, bracketed.c_str(), 0) != CURLUE_OK) {
    address_problem_ = "邮件服务器地址无效：" + host;
  } else if (port < 1 || port > 65535 ||
             curl_url_set(url_, CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK) {
    address_problem_ = "邮件服务器端口无效：" + std::to_string(port);
  }
  // libcurl refers to this URL handle rather than copying it, so url_ must outlive every transfer.
  curl_easy_setopt(curl_, CURLOPT_CURLU, url_);
  // libcurl keeps this pointer into the object and writes the reason of a failure there for
  // failure_text.
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, std::string(scheme).c_str());
  // An empty proxy also overrides the proxy environment variables; leaving the option unset would
  // let them apply.
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  const long wait_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
  // A wait of 30 seconds gives 30000 here, while the two time-outs below take whole seconds.
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, wait_ms);
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(wait.count()));
  // A stalled transfer ends after `wait` without a byte, however large the message.
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(wait.count()));

  core::trust_extra_ca_bundle(curl_, extra_ca_);
}

CurlTransport::~CurlTransport() {
  // The easy handle goes first because it still refers to url_.
  curl_easy_cleanup(curl_);
  curl_url_cleanup(url_);
}

bool CurlTransport::is_network_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_URL_MALFORMAT:
      return true;
    default:
      return false;
  }
}

// The most specific cause wins: a bad address, then an unreadable CA file, and only then what the
// transfer itself left behind.
std::string CurlTransport::failure_text(CURLcode code) const {
  if (!address_problem_.empty()) return address_problem_;
  if (extra_ca_.failed) return "无法读取 KIVO_CA_BUNDLE 指定的证书文件：" + extra_ca_.path;
  long os_errno = 0;
  curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &os_errno);
  // A refused or unreachable server is best described by the system; TLS and time-outs by libcurl.
  if (os_errno != 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR)) {
    return platform::socket_error_text(os_errno);
  }
  // The error buffer may be empty even after a failure; the generic text for the code then stands
  // in.
  std::string reason = error_[0] ? std::string(error_) : curl_easy_strerror(code);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

}  // namespace kivo::mail::detail
