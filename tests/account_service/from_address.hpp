/*
 * Opens a TCP connection bound to the given address, writes one POST by hand and parses what comes
 * back. Binding has to come before connecting, because that fixes the source address the service
 * sees. "Connection: close" lets the end of the stream mark the end of the response.
 */
#pragma once
// A POST sent from a chosen loopback address (any of 127.0.0.0/8), so a service on 127.0.0.1 sees
// that client: sign-in limits are per address.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/raw_http.hpp"
#include "support/socket.hpp"

namespace kivo::testing {

inline RawResponse post_from_address(const std::string& from, uint16_t port, const std::string& path,
                                     const std::string& json_body) {
  if (from.rfind("127.", 0) != 0) throw std::runtime_error("not a loopback address: " + from);
  SocketHandle socket = bind_tcp(from, 0, 0);
  if (!connect_tcp(socket, "127.0.0.1", port)) {
    close_socket(socket);
    throw std::runtime_error("cannot connect from " + from);
  }
  const std::string request = "POST " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(json_body.size()) + "\r\n\r\n" + json_body;
  for (size_t sent = 0; sent < request.size();) {
    long n = send_some(socket, request.data() + sent, request.size() - sent);
    // A failed send does not end the call: the service may have answered already, so reading still
    // follows.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  // Waiting in steps of 200 ms keeps a silent service from holding the test much beyond ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (!wait_readable(socket, 200)) continue;
    long n = receive_some(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close_socket(socket);
  return parse_response(raw);
}

}  // namespace kivo::testing
