#pragma once
// One HTTP(S) client for every outgoing JSON request (libcurl). An extra CA file named by
// KIVO_CA_BUNDLE is trusted in addition to the system's.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kivo::core {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{60000};
  bool follow_redirects = false;
  // Largest body that is kept; more fails the request with kind TooLarge. 0: no limit.
  size_t max_response_bytes = 0;
  // Called with each piece of the body as it arrives; when set, the body is not collected.
  // Return false to stop the transfer (the request then fails with kind Aborted).
  std::function<bool(std::string_view)> on_data;
  // Asked from the requesting thread while the transfer runs, also while the answer is awaited (at least
  // every tenth of a second); true ends the transfer at once with kind Aborted.
  std::function<bool()> abort_check;
  // Keeps the connection open after the answer for the next request to the same origin (from any thread):
  // a request taken over an idle kept connection that the server closed meanwhile is sent again once on a
  // fresh connection, and only when no byte of an answer had come (libcurl's rule for reused connections),
  // so a request whose answer may have been acted on is never repeated. HTTP/2 is used where TLS offers it.
  bool reuse_connection = false;
};

// Closes every kept connection (a test's fresh start; a later request opens new ones).
void close_kept_connections();

struct HttpResponse {
  int status = 0;
  Headers headers;  // names as received; use header() for lookup
  std::string body;
  std::string effective_url;
  // Case-insensitive lookup of the first header of that name; "" when absent.
  std::string header(std::string_view name) const;
};

class HttpFailure : public std::runtime_error {
 public:
  enum class Kind {
    Connect,   // could not reach the host: DNS, refused, unreachable, connect time-out
    Timeout,   // connected and sent, but the answer did not come in time
    Tls,       // handshake or certificate failure
    TooLarge,  // answer bigger than max_response_bytes
    Aborted,   // on_data or abort_check asked to stop
    Other,     // malformed URL, protocol error, …
  };
  HttpFailure(Kind kind, std::string reason) : std::runtime_error(reason), kind_(kind) {}
  Kind kind() const { return kind_; }
  // The network layer's reason text (libcurl's error buffer or its error string).
  std::string reason() const { return what(); }

 private:
  Kind kind_;
};

// Performs the request; any HTTP status is a response. Throws HttpFailure when no answer arrives.
HttpResponse http_request(const HttpRequest& request);

// Percent-encodes for a query component (RFC 3986 unreserved kept; space as %20).
std::string url_encode(std::string_view text);
// Decodes form encoding: percent escapes and '+' as a blank.
std::string form_decode(std::string_view text);

}  // namespace kivo::core
