#pragma once
// Sockets where the systems differ: waiting on one with a time-out (poll() on Linux, WSAPoll on Windows),
// the listening address's options and the text of a socket error.
#include <chrono>
#include <cstdint>
#include <string>

namespace kivo::platform {

// A socket as the system names it (a file descriptor on Linux, a SOCKET on Windows), as Asio's and
// libcurl's native handles give it.
using NativeSocket = std::uintptr_t;

enum class SocketEvent { Readable, Writable };

enum class SocketWait {
  Ready,      // the socket can be read (or written) without blocking
  Condition,  // only an error or a hang-up was reported: the next read or write tells which
  TimedOut,
  Interrupted,  // a signal came first (Linux)
  Failed,       // the wait itself failed (a closed socket, no memory)
};

// One wait of at most `timeout` (0 only looks; beyond what the system takes, the longest it takes).
SocketWait wait_for_socket(NativeSocket socket, SocketEvent event, std::chrono::milliseconds timeout);

// Before bind: a restarted server may take its address again at once while the last run's connections
// linger, but no other socket may share the address while it listens (SO_REUSEADDR on Linux; on Windows
// SO_EXCLUSIVEADDRUSE, as SO_REUSEADDR there would let another program bind the same port).
void claim_listening_address(NativeSocket socket);

// The system's text for a socket error number as libcurl reports it (CURLINFO_OS_ERRNO: errno on Linux,
// a WSAE… code on Windows).
std::string socket_error_text(long error);

}  // namespace kivo::platform
