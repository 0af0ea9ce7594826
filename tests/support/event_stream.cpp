/*
 * Sends a prepared HTTP request over a socket and splits the reply into events while the
 * connection is still open. Received bytes collect in one buffer; the head is cut off at its blank
 * line, and each later block that ends in a blank line is parsed, stored and passed to the
 * callback.
 */
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"

#include <chrono>
#include <stdexcept>

namespace kivo::testing {

std::string json_post(const std::string& path, const std::string& token, const core::Json& body) {
  std::string text = core::dumps(body);
  // Content-Length counts bytes, and size() gives the UTF-8 length, so non-ASCII text is measured
  // correctly.
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kivo-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

StreamResult read_event_stream(const std::string& host, uint16_t port, const std::string& request_bytes,
                               const std::function<bool(const StreamEvent&)>& on_event, int timeout_ms) {
  SocketHandle socket = connect_to(host, port);
  for (size_t sent = 0; sent < request_bytes.size();) {
    long n = send_some(socket, request_bytes.data() + sent, request_bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  StreamResult result;
  std::string raw;
  size_t parsed = 0;  // bytes of the body already split into events
  bool head_done = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[16384];
  bool open = true;
  while (open && std::chrono::steady_clock::now() < deadline) {
    // Short waits let the loop check the deadline even when the server sends nothing.
    if (!wait_readable(socket, 50)) continue;
    long n = receive_some(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
    if (!head_done) {
      size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_done = true;
      // Keeping two bytes past the match leaves the last header its own line end.
      result.head = raw.substr(0, end + 2);
      raw.erase(0, end + 4);
      // In "HTTP/1.1 200 OK" the first space is at 8, so atoi reads from 9 and stops after 200.
      result.status = std::atoi(result.head.c_str() + result.head.find(' ') + 1);
    }
    size_t end;
    // An unfinished block stays in raw behind parsed until a later read completes it.
    while ((end = raw.find("\n\n", parsed)) != std::string::npos) {
      std::string block = raw.substr(parsed, end - parsed);
      parsed = end + 2;
      StreamEvent event;
      size_t newline = block.find('\n');
      if (block.rfind("event: ", 0) == 0 && newline != std::string::npos) {
        // For "event: done" the newline is at 11, so 11 - 7 = 4 characters remain: "done".
        event.name = block.substr(7, newline - 7);
        std::string data = block.substr(newline + 1);
        if (data.rfind("data: ", 0) == 0) event.data = core::Json::parse(data.substr(6));
      }
      result.events.push_back(event);
      if (on_event && !on_event(event)) {
        open = false;
        break;
      }
    }
  }
  close_socket(socket);
  result.body = raw;
  return result;
}

}  // namespace kivo::testing
