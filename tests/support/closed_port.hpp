#pragma once
// A loopback port nothing listens on, for "connection refused" cases. The socket stays bound (never
// listening) while this object lives, so no other test can take the port in between: a port found by
// binding and closing at once may belong to another test's server by the time it is dialled.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/socket.hpp"

namespace kivo::testing {

class ClosedPort {
 public:
  explicit ClosedPort(const std::string& host = "127.0.0.1") {
    socket_ = bind_tcp(host, 0, 0);
    port_ = local_port(socket_);
    if (port_ == 0) {
      close_socket(socket_);
      throw std::runtime_error("cannot bind a port on " + host);
    }
  }
  ~ClosedPort() { close_socket(socket_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  SocketHandle socket_ = NO_SOCKET;
  uint16_t port_ = 0;
};

}  // namespace kivo::testing
