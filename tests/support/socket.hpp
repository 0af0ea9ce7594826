#pragma once
// The few socket calls the test peers make (plain TCP over IPv4 loopback), the same on every system:
// BSD sockets on Linux, Winsock on Windows (started once per process by the first call). The system
// headers stay in socket.cpp, so the tests never see Windows' macros.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::testing {

// A socket: a file descriptor on Linux, a SOCKET (an unsigned handle) on Windows.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle NO_SOCKET = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle NO_SOCKET = -1;
#endif

// A TCP socket that child processes do not inherit; NO_SOCKET when the system refuses one.
SocketHandle tcp_socket();
// A socket bound to `host`:`port` (0: the system picks) and, when `backlog` > 0, listening. Throws
// std::runtime_error when the address cannot be bound. SO_REUSEADDR when `reuse_address` (Linux only:
// on Windows that option lets another socket take a bound port).
SocketHandle bind_tcp(const std::string& host, uint16_t port, int backlog, bool reuse_address = false);
// The local port of a bound socket (0 when unknown).
uint16_t local_port(SocketHandle socket);
// The next connection of a listening socket, not inherited by children; NO_SOCKET on failure.
SocketHandle accept_connection(SocketHandle listener);
// Connects to `host`:`port` (IPv4); false when refused.
bool connect_tcp(SocketHandle socket, const std::string& host, uint16_t port);

// Whether the socket can be read (data, the peer's close or an error) within `timeout_ms`.
bool wait_readable(SocketHandle socket, int timeout_ms);
// One send or receive; the byte count, 0 at the peer's close, negative on error. A send to a closed
// peer fails instead of raising SIGPIPE.
long send_some(SocketHandle socket, const char* data, size_t size);
long receive_some(SocketHandle socket, char* buffer, size_t size);
// Limits each blocking receive and send to `timeout_ms`.
void set_timeouts(SocketHandle socket, int receive_timeout_ms, int send_timeout_ms);
// Ends both directions, which also wakes a thread waiting on the socket.
void shutdown_both(SocketHandle socket);
// Closes it when it is a socket.
void close_socket(SocketHandle socket);

}  // namespace kivo::testing
