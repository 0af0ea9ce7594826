// The owner of a loopback connection from the system's table of TCP connections with their processes,
// compared by the user SID of that process's token. Under Wine the Linux kernel's own table, read through
// Wine's drive Z:, tells the client's Linux user (a client is as a rule a Linux program with no Windows
// user at all), compared with the one Wine runs this program as.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux_tcp_table.hpp"
#include "platform/peer_user.hpp"

namespace kivo::platform {

namespace {

// Addresses are compared in their IPv6 form, IPv4 ones as ::ffff:a.b.c.d (a dual-stack socket shows an
// IPv4 client as a mapped address, while the client's own row is in the IPv4 table).
using Address = linux_tcp::Address;

Address mapped(const void* v4) {
  Address address{};
  address[10] = address[11] = 0xff;
  std::memcpy(address.data() + 12, v4, 4);
  return address;
}

std::optional<Address> parse_address(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return mapped(&v4);
  Address address{};
  std::string bare = text.substr(0, text.find('%'));
  if (inet_pton(AF_INET6, bare.c_str(), address.data()) == 1) return address;
  return std::nullopt;
}

// The size the last table needed: the next call starts with a buffer that holds it, so that one call as
// a rule suffices instead of a first one that only asks for the size.
std::atomic<DWORD> last_table_size{16 * 1024};

// The connections (not the listening sockets) of one address family with the owning process of each.
std::vector<unsigned char> tcp_table(ULONG family) {
  std::vector<unsigned char> buffer(last_table_size.load(std::memory_order_relaxed));
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) {
      last_table_size.store(static_cast<DWORD>(buffer.size()), std::memory_order_relaxed);
      return buffer;
    }
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(size + 4096);  // connections may appear between the two calls
  }
  return {};
}

bool is_v4_mapped(const Address& address) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address.data(), prefix, 12) == 0;
}

std::optional<DWORD> owner_in_v4_table(const Address& client, uint16_t client_port, const Address& server,
                                       uint16_t server_port) {
  std::vector<unsigned char> v4 = tcp_table(AF_INET);
  if (v4.empty()) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != client_port ||
        ntohs(static_cast<u_short>(row.dwRemotePort)) != server_port)
      continue;
    if (mapped(&row.dwLocalAddr) == client && mapped(&row.dwRemoteAddr) == server) return row.dwOwningPid;
  }
  return std::nullopt;
}

std::optional<DWORD> owner_in_v6_table(const Address& client, uint16_t client_port, const Address& server,
                                       uint16_t server_port) {
  std::vector<unsigned char> v6 = tcp_table(AF_INET6);
  if (v6.empty()) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != client_port ||
        ntohs(static_cast<u_short>(row.dwRemotePort)) != server_port)
      continue;
    if (std::memcmp(row.ucLocalAddr, client.data(), 16) == 0 && std::memcmp(row.ucRemoteAddr, server.data(), 16) == 0)
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// The process whose connection has `client` as its local end and `server` as its remote end. The table of
// the client's family is asked first (an IPv4 client, shown as a mapped address by a dual-stack socket, has
// its row in the IPv4 table), the other one only when the row is not there.
std::optional<DWORD> owning_process(const Address& client, uint16_t client_port, const Address& server,
                                    uint16_t server_port) {
  const bool v4 = is_v4_mapped(client) && is_v4_mapped(server);
  std::optional<DWORD> owner = v4 ? owner_in_v4_table(client, client_port, server, server_port)
                                  : owner_in_v6_table(client, client_port, server, server_port);
  if (owner) return owner;
  return v4 ? owner_in_v6_table(client, client_port, server, server_port)
            : owner_in_v4_table(client, client_port, server, server_port);
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The user SID of a process's token, as a copy of the TOKEN_USER record.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

bool running_under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// A whole file of the Linux side (the tables in /proc report no size, so it is read to its end).
std::optional<std::string> linux_file(const wchar_t* path) {
  UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

// The effective uid of this process on the Linux side ("Uid:\treal\teffective\t…").
std::optional<unsigned long> read_linux_effective_uid() {
  const std::optional<std::string> status = linux_file(L"Z:\\proc\\self\\status");
  if (!status) return std::nullopt;
  const size_t line = status->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  const char* text = status->c_str() + line + 5;
  char* end = nullptr;
  std::strtoul(text, &end, 10);  // the real uid
  const char* effective = end;
  const unsigned long uid = std::strtoul(effective, &end, 10);
  if (end == effective) return std::nullopt;
  return uid;
}

// It does not change while the program runs: read once.
std::optional<unsigned long> linux_effective_uid() {
  static const std::optional<unsigned long> uid = read_linux_effective_uid();
  return uid;
}

bool same_linux_user(const Address& client, uint16_t client_port, const Address& server, uint16_t server_port) {
  const bool v4 = is_v4_mapped(client) && is_v4_mapped(server);
  std::optional<unsigned long> owner;
  for (const wchar_t* table :
       {v4 ? L"Z:\\proc\\net\\tcp" : L"Z:\\proc\\net\\tcp6", v4 ? L"Z:\\proc\\net\\tcp6" : L"Z:\\proc\\net\\tcp"}) {
    if (const std::optional<std::string> text = linux_file(table)) {
      owner = linux_tcp::owner_in_table(*text, client, client_port, server, server_port);
      if (owner) break;
    }
  }
  const std::optional<unsigned long> ours = linux_effective_uid();
  return owner && ours && *owner == *ours;
}

}  // namespace

bool peer_is_same_user(const std::string& peer_address, uint16_t peer_port, const std::string& local_address,
                       uint16_t local_port) {
  auto client = parse_address(peer_address);
  auto server = parse_address(local_address);
  if (!client || !server) return false;
  // Under Wine every client, a Windows program under the same Wine or a Linux one, is a Linux process of
  // a Linux user, and the Linux kernel's table names that user directly. Wine's own table would have to
  // find each connection's process by going through every process's open files (0.1 to 0.8 s a call,
  // more with more processes, on every request) and names no Linux program at all.
  if (running_under_wine()) return same_linux_user(*client, peer_port, *server, local_port);
  auto pid = owning_process(*client, peer_port, *server, local_port);
  if (!pid) return false;
  if (*pid == GetCurrentProcessId()) return true;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  // A process we may not even query belongs to someone else (or to the system).
  if (!process) return false;
  std::vector<unsigned char> theirs = token_user(process.get());
  std::vector<unsigned char> ours = token_user(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

}  // namespace kivo::platform
