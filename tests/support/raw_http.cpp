/*
 * Writes a request to a fresh connection, collects what comes back until the peer closes or the
 * time runs out, and splits it into status, headers and body. http ends in send_raw, which hands
 * the collected bytes to parse_response. Content-Length and chunked framing are not interpreted,
 * so a chunked body keeps its chunk sizes.
 */
#include "support/raw_http.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace kivo::testing {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

// When a name is repeated, the first one received wins.
std::string RawResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return "";
}

RawResponse parse_response(const std::string& raw) {
  RawResponse response;
  response.raw = raw;
  // Without a blank line the whole input is taken as the head and the body stays empty.
  size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  response.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  response.status_line = head.substr(0, line_end);
  size_t space = response.status_line.find(' ');
  // In "HTTP/1.1 404 Not Found" the space is at index 8; atoi reads from index 9 and stops after
  // 404.
  if (space != std::string::npos) response.status = std::atoi(response.status_line.c_str() + space + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string field = head.substr(pos, end - pos);
    size_t colon = field.find(':');
    if (colon != std::string::npos) {
      // A field such as "X-Empty:" has nothing after the colon; substr would throw on npos, hence
      // the check below.
      size_t value_start = field.find_first_not_of(' ', colon + 1);
      response.headers.emplace_back(field.substr(0, colon),
                                    value_start == std::string::npos ? "" : field.substr(value_start));
    }
    // The last field has no CRLF of its own, so this steps past the end of the head and ends the
    // loop.
    pos = end + 2;
  }
  return response;
}

SocketHandle connect_to(const std::string& host, uint16_t port) {
  SocketHandle socket = tcp_socket();
  if (socket == NO_SOCKET) throw std::runtime_error("socket failed");
  if (!connect_tcp(socket, host, port)) {
    close_socket(socket);
    throw std::runtime_error("connect failed");
  }
  return socket;
}

RawResponse send_raw(const std::string& host, uint16_t port, const std::string& bytes, int timeout_ms) {
  SocketHandle socket = connect_to(host, port);
  size_t sent = 0;
  while (sent < bytes.size()) {
    long n = send_some(socket, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[65536];
  // One deadline for the whole answer, not for each receive; sending is not counted in it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // The clock may pass the deadline after the loop's test, and poll takes a negative timeout as
    // no limit, so at least 1 ms is asked for.
    if (!wait_readable(socket, std::max(left, 1))) break;
    long n = receive_some(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close_socket(socket);
  return parse_response(raw);
}

RawResponse http(const std::string& host, uint16_t port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  // No Host or Connection header is added. If the server keeps the connection open, send_raw reads
  // until its timeout.
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  return send_raw(host, port, request);
}

}  // namespace kivo::testing
