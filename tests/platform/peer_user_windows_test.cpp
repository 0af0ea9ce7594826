// The owner of a loopback client on Windows: a connection of this process's own user is recognised over
// either family, one nobody holds is not; under Wine, where the clients are Linux programs, the client's
// Linux user decides, and one of another Linux user is refused.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/peer_user.hpp"

namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Endpoint {
  std::string address;
  uint16_t port = 0;
};

std::optional<Endpoint> endpoint_of(SOCKET socket, bool peer) {
  sockaddr_storage storage{};
  int size = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  if ((peer ? getpeername(socket, address, &size) : getsockname(socket, address, &size)) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return Endpoint{text, ntohs(v4->sin_port)};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return Endpoint{text, ntohs(v6->sin6_port)};
}

class Winsock {
 public:
  Winsock() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// A listening socket on the loopback address of `family`; `dual_stack` takes IPv4 clients on an IPv6 one.
struct Listener {
  SOCKET socket = INVALID_SOCKET;
  uint16_t port = 0;
  ~Listener() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
  bool open(int family, bool dual_stack = false) {
    socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return false;
    sockaddr_storage storage{};
    int size = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *v4;
    } else {
      DWORD only_v6 = dual_stack ? 0 : 1;
      setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only_v6), sizeof only_v6);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = dual_stack ? in6addr_any : in6addr_loopback;
      size = sizeof *v6;
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    if (bind(socket, address, size) != 0 || listen(socket, 4) != 0) return false;
    const std::optional<Endpoint> bound = endpoint_of(socket, false);
    if (!bound) return false;
    port = bound->port;
    return true;
  }
  // The next connection, or INVALID_SOCKET after `timeout_ms`.
  SOCKET accept_within(int timeout_ms) {
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    if (WSAPoll(&entry, 1, timeout_ms) != 1) return INVALID_SOCKET;
    return accept(socket, nullptr, nullptr);
  }
};

SOCKET connect_to(int family, const char* address, uint16_t port) {
  SOCKET client = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_storage storage{};
  int size = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, address, &v4->sin_addr);
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &v6->sin6_addr);
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  }
  if (connect(client, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    closesocket(client);
    return INVALID_SOCKET;
  }
  return client;
}

// Whether the server side's view of an accepted connection shows a client of this user.
bool accepted_from_same_user(SOCKET accepted) {
  const std::optional<Endpoint> peer = endpoint_of(accepted, true);
  const std::optional<Endpoint> local = endpoint_of(accepted, false);
  if (!peer || !local) return false;
  return kivo::platform::peer_is_same_user(peer->address, peer->port, local->address, local->port);
}

TEST(WindowsPeerUser, AClientOfThisUserIsRecognisedOverEitherFamilyAndAnUnheldConnectionIsNot) {
  Winsock winsock;
  struct Case {
    int listen_family;
    bool dual_stack;
    int client_family;
    const char* client_address;
  };
  const Case cases[] = {
      {AF_INET, false, AF_INET, "127.0.0.1"},
      {AF_INET6, false, AF_INET6, "::1"},
      {AF_INET6, true, AF_INET, "127.0.0.1"},  // seen as ::ffff:127.0.0.1
  };
  for (const Case& c : cases) {
    Listener listener;
    if (!listener.open(c.listen_family, c.dual_stack)) {
      if (c.listen_family == AF_INET6) continue;  // no IPv6 loopback here
      FAIL() << "no IPv4 loopback listener";
    }
    const SOCKET client = connect_to(c.client_family, c.client_address, listener.port);
    if (client == INVALID_SOCKET && c.listen_family == AF_INET6) continue;
    ASSERT_NE(client, INVALID_SOCKET) << c.client_address;
    const SOCKET accepted = listener.accept_within(5000);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_TRUE(accepted_from_same_user(accepted)) << c.client_address << (c.dual_stack ? " (dual stack)" : "");

    // The listener's own port as a client's: no connection has those two ends.
    const std::optional<Endpoint> local = endpoint_of(accepted, false);
    ASSERT_TRUE(local.has_value());
    EXPECT_FALSE(kivo::platform::peer_is_same_user(local->address, listener.port, local->address, local->port));
    closesocket(accepted);
    closesocket(client);
  }
}

TEST(WindowsPeerUser, EachCheckTakesAFractionOfASecond) {
  Winsock winsock;
  Listener listener;
  ASSERT_TRUE(listener.open(AF_INET));
  const SOCKET client = connect_to(AF_INET, "127.0.0.1", listener.port);
  ASSERT_NE(client, INVALID_SOCKET);
  const SOCKET accepted = listener.accept_within(5000);
  ASSERT_NE(accepted, INVALID_SOCKET);
  constexpr int CHECKS = 10;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < CHECKS; ++i) EXPECT_TRUE(accepted_from_same_user(accepted));
  const auto each =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / CHECKS;
  std::printf("one peer check: %.1f ms\n", static_cast<double>(each.count()) / 1000.0);
  RecordProperty("peer_check_us", static_cast<int>(each.count()));
  // Every local request waits for it. The bound catches a check gone slow by design (a second, say), not
  // a busy machine: its speed is measured by the figure recorded above.
  EXPECT_LT(each, std::chrono::milliseconds(500));
  closesocket(accepted);
  closesocket(client);
}

// A Linux program started from Wine (an ELF file starts as the Linux program it is), not waited for.
std::optional<PROCESS_INFORMATION> start_linux_program(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return std::nullopt;
  return process;
}

bool is_file(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

TEST(WindowsPeerUser, UnderWineALinuxClientCountsByItsLinuxUser) {
  if (!under_wine()) GTEST_SKIP() << "Linux clients reach a Windows program under Wine only";
  Winsock winsock;
  struct Case {
    const char* who;
    std::wstring_view program;
    std::wstring_view prefix;  // of the arguments
    bool same;
  };
  std::vector<Case> cases = {{"a Linux shell of this user", L"Z:\\usr\\bin\\bash", L"", true}};
  // Another Linux user's client, where this one may start one (as root, through setpriv).
  if (is_file(L"Z:\\usr\\bin\\setpriv") && is_file(L"Z:\\proc\\self\\status")) {
    cases.push_back({"a Linux shell of user 65534", L"Z:\\usr\\bin\\setpriv",
                     L"--reuid=65534 --regid=65534 --clear-groups /usr/bin/bash ", false});
  }
  for (const Case& c : cases) {
    Listener listener;
    ASSERT_TRUE(listener.open(AF_INET));
    // The shell connects, then waits (at most 10 s) for the connection's end.
    const std::wstring script =
        L"-c \"exec 3<>/dev/tcp/127.0.0.1/" + std::to_wstring(listener.port) + L" && read -t 10 <&3\"";
    std::optional<PROCESS_INFORMATION> child =
        start_linux_program(std::wstring(c.program), std::wstring(c.prefix) + script);
    ASSERT_TRUE(child.has_value()) << c.who;
    const SOCKET accepted = listener.accept_within(10000);
    if (accepted == INVALID_SOCKET && !c.same) {
      // setpriv could not change the user here (not root): nothing to compare.
      CloseHandle(child->hThread);
      CloseHandle(child->hProcess);
      continue;
    }
    ASSERT_NE(accepted, INVALID_SOCKET) << c.who << " did not connect";
    EXPECT_EQ(accepted_from_same_user(accepted), c.same) << c.who;
    closesocket(accepted);
    WaitForSingleObject(child->hProcess, 15000);
    CloseHandle(child->hThread);
    CloseHandle(child->hProcess);
  }
}

}  // namespace
