/*
 * Puts Winsock and BSD sockets behind one handle type, turning each system's failure value into
 * NO_SOCKET, false or 0 where a handle, a yes or a port is expected. Handles come from tcp_socket,
 * which first runs the one-time start-up, or from accept_connection on a listener, and end in
 * close_socket. Binding and connecting both build their address in ipv4, so host names are not
 * resolved.
 */
#include "support/socket.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <mutex>
#include <stdexcept>

namespace kivo::testing {

namespace {

#ifdef _WIN32
// Winsock needs WSAStartup before the first call; once per process, never undone (the process ends).
void start_sockets() {
  static std::once_flag once;
  // If the start-up throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}
SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }
#else
// Nothing to start here; it exists so that tcp_socket can call it on both systems.
void start_sockets() {}
int native(SocketHandle socket) { return socket; }
#endif

sockaddr_in ipv4(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port travels in network byte order: 8080 is 0x1F90 and is stored as the bytes 1F 90.
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + host);
  return address;
}

}  // namespace

SocketHandle tcp_socket() {
  start_sockets();
#ifdef _WIN32
  const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return socket == INVALID_SOCKET ? NO_SOCKET : static_cast<SocketHandle>(socket);
#else
  // Setting close-on-exec in the same call leaves no gap in which another thread could fork and
  // exec a child that inherits the socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? NO_SOCKET : fd;
#endif
}

SocketHandle bind_tcp(const std::string& host, uint16_t port, int backlog, bool reuse_address) {
  const SocketHandle socket = tcp_socket();
  if (socket == NO_SOCKET) throw std::runtime_error("no socket for " + host);
#ifndef _WIN32
  // The option has to be set before bind to have an effect on it; it allows a port with old
  // connections in TIME_WAIT to be bound again.
  if (reuse_address) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
#else
  (void)reuse_address;
#endif
  sockaddr_in address = ipv4(host, port);
  // With a backlog of 0 the socket is bound but does not listen, which holds a port without
  // accepting connections on it.
  if (::bind(native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (backlog > 0 && ::listen(native(socket), backlog) != 0)) {
    close_socket(socket);
    throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
  }
  return socket;
}

// After a bind to port 0 this is how to learn which port the system picked.
uint16_t local_port(SocketHandle socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

SocketHandle accept_connection(SocketHandle listener) {
#ifdef _WIN32
  // An accepted socket inherits the listener's attributes, WSA_FLAG_NO_HANDLE_INHERIT included.
  const SOCKET socket = ::accept(native(listener), nullptr, nullptr);
  return socket == INVALID_SOCKET ? NO_SOCKET : static_cast<SocketHandle>(socket);
#else
  // On Linux an accepted socket does not take over the listener's close-on-exec flag, so it is
  // asked for again.
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? NO_SOCKET : fd;
#endif
}

bool connect_tcp(SocketHandle socket, const std::string& host, uint16_t port) {
  sockaddr_in address = ipv4(host, port);
  return ::connect(native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool wait_readable(SocketHandle socket, int timeout_ms) {
#ifdef _WIN32
  WSAPOLLFD ready{native(socket), POLLRDNORM, 0};
  return WSAPoll(&ready, 1, timeout_ms) > 0;
#else
  pollfd ready{socket, POLLIN, 0};
  // poll reports a hang-up or an error even though only POLLIN is requested. A timeout gives 0 and
  // a failed poll gives -1; both count as not readable.
  return ::poll(&ready, 1, timeout_ms) > 0;
#endif
}

// May take fewer bytes than given, so a caller with more to send has to loop, as send_raw does.
long send_some(SocketHandle socket, const char* data, size_t size) {
#ifdef _WIN32
  // Winsock raises no signal; a send takes at most an int's worth.
  const int chunk = size > (1U << 30) ? (1 << 30) : static_cast<int>(size);
  return ::send(native(socket), data, chunk, 0);
#else
  return ::send(socket, data, size, MSG_NOSIGNAL);
#endif
}

long receive_some(SocketHandle socket, char* buffer, size_t size) {
#ifdef _WIN32
  // The length is an int here as well, so a larger buffer is filled by at most 1 GiB per call.
  const int chunk = size > (1U << 30) ? (1 << 30) : static_cast<int>(size);
  return ::recv(native(socket), buffer, chunk, 0);
#else
  return ::recv(socket, buffer, size, 0);
#endif
}

void set_timeouts(SocketHandle socket, int receive_timeout_ms, int send_timeout_ms) {
#ifdef _WIN32
  // Winsock takes milliseconds as a DWORD.
  const DWORD receive = static_cast<DWORD>(receive_timeout_ms), send = static_cast<DWORD>(send_timeout_ms);
  ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive), sizeof receive);
  ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send), sizeof send);
#else
  // The microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and 500000
  // us. Zero in both fields means no limit.
  const timeval receive{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
  const timeval send{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
#endif
}

// The handle stays open after this and still needs close_socket.
void shutdown_both(SocketHandle socket) {
#ifdef _WIN32
  ::shutdown(native(socket), SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

// The handle is passed by value, so the caller's copy keeps its old number. It must not be used
// again, as the system may give that number to a new socket.
void close_socket(SocketHandle socket) {
  if (socket == NO_SOCKET) return;
#ifdef _WIN32
  ::closesocket(native(socket));
#else
  ::close(socket);
#endif
}

}  // namespace kivo::testing
