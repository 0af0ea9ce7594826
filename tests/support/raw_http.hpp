#pragma once
// A deliberately plain HTTP client for tests: it sends exactly the bytes given and reads until the server
// closes, so tests can send malformed or unusual requests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/socket.hpp"

namespace kivo::testing {

struct RawResponse {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::string raw;
  std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

// A connected TCP socket to host:port (IPv4). Throws std::runtime_error when it cannot connect.
SocketHandle connect_to(const std::string& host, uint16_t port);

// Sends `bytes` to host:port and reads the whole answer. Throws std::runtime_error when it cannot connect.
RawResponse send_raw(const std::string& host, uint16_t port, const std::string& bytes, int timeout_ms = 10000);

// Builds and sends one request with a Content-Length when there is a body.
RawResponse http(const std::string& host, uint16_t port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "");

// Parses the bytes of a complete answer.
RawResponse parse_response(const std::string& raw);

}  // namespace kivo::testing
