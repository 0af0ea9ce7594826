/*
 * Waits on one socket with poll, lets a listening address be reused, and turns errno values into
 * text.
 */
#include "platform/sockets.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kivo::platform {

SocketWait wait_for_socket(NativeSocket socket, SocketEvent event, std::chrono::milliseconds timeout) {
  const short wanted = event == SocketEvent::Readable ? POLLIN : POLLOUT;
  pollfd pfd{static_cast<int>(socket), wanted, 0};
  // poll takes a negative timeout as "wait forever", so -5 becomes 0, an immediate check.
  const int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(timeout.count(), 0, INT_MAX)));
  // Errors and hang-ups arrive unasked; without the wanted bit they give Condition.
  if (ready > 0) return (pfd.revents & wanted) ? SocketWait::Ready : SocketWait::Condition;
  if (ready == 0) return SocketWait::TimedOut;
  return errno == EINTR ? SocketWait::Interrupted : SocketWait::Failed;
}

void claim_listening_address(NativeSocket socket) {
  const int on = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::string socket_error_text(long error) { return std::strerror(static_cast<int>(error)); }

}  // namespace kivo::platform
