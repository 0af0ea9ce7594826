// Winsock: WSAPoll for the waits, SO_EXCLUSIVEADDRUSE for a listening address, FormatMessage for errors.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
// windows.h after winsock2.h, which it would otherwise replace by the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/sockets.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

SocketWait wait_for_socket(NativeSocket socket, SocketEvent event, std::chrono::milliseconds timeout) {
  const SHORT wanted = event == SocketEvent::Readable ? POLLRDNORM : POLLWRNORM;
  WSAPOLLFD pfd{static_cast<SOCKET>(socket), wanted, 0};
  // WSAPoll would wait forever on a negative timeout, so -5 ms becomes 0, an immediate check.
  const int ready = WSAPoll(&pfd, 1, static_cast<INT>(std::clamp<long long>(timeout.count(), 0, INT_MAX)));
  // POLLERR, POLLHUP and POLLNVAL arrive unasked; without the wanted bit they give Condition, with
  // it Ready wins.
  if (ready > 0) return (pfd.revents & wanted) ? SocketWait::Ready : SocketWait::Condition;
  if (ready == 0) return SocketWait::TimedOut;
  return WSAGetLastError() == WSAEINTR ? SocketWait::Interrupted : SocketWait::Failed;
}

// Must run before bind; afterwards no other socket can bind the same address and port, even with
// SO_REUSEADDR.
void claim_listening_address(NativeSocket socket) {
  const BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
}

std::string socket_error_text(long error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its pointer through the cast
  // argument, so LocalFree must release it.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? narrow(std::wstring_view(buffer, length)) : "";
  if (buffer != nullptr) LocalFree(buffer);
  // Drops the line break and full stop that end system messages: "Refused.\r\n" becomes "Refused".
  // If nothing remains, the numbered fallback is used.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "网络错误 " + std::to_string(error) : text;
}

}  // namespace kivo::platform
