#include "platform/peer_user.hpp"

#include "platform/linux/peer_user_lookup.hpp"
#include "platform/linux_tcp_table.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform {

namespace {

// Addresses are compared in their IPv6 form, IPv4 ones as ::ffff:a.b.c.d: a client of a dual-stack socket
// is listed in /proc/net/tcp while we see it as a mapped IPv6 address.
using Address = linux_tcp::Address;

std::optional<Address> parse_address(const std::string& text) {
  Address address{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &v4, 4);
    return address;
  }
  std::string bare = text.substr(0, text.find('%'));  // a scope id does not take part
  if (inet_pton(AF_INET6, bare.c_str(), address.data()) == 1) return address;
  return std::nullopt;
}

bool is_mapped_v4(const Address& address) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address.data(), prefix, 12) == 0;
}

// The owner of the socket whose local end is `client` and whose remote end is `server`, from one of the
// kernel's connection tables.
std::optional<unsigned long> owner_in(const char* table, const Address& client, uint16_t client_port,
                                      const Address& server, uint16_t server_port) {
  std::FILE* file = std::fopen(table, "re");
  if (!file) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return linux_tcp::owner_in_table(text, client, client_port, server, server_port);
}

enum class Lookup { Found, Missing, Unavailable };

// The owner of one socket asked of the kernel by its four addresses (sock_diag): a lookup in the
// connection hash, where /proc/net/tcp lists every socket of the system, those in TIME_WAIT included
// (tens of thousands after a burst of short connections).
Lookup owner_by_diag(int family, const Address& client, uint16_t client_port, const Address& server,
                     uint16_t server_port, unsigned long& owner) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Lookup::Unavailable;
  timeval wait{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(client_port);
  message.request.id.idiag_dport = htons(server_port);
  const size_t offset = family == AF_INET ? 12 : 0;
  const size_t length = family == AF_INET ? 4 : 16;
  std::memcpy(message.request.id.idiag_src, client.data() + offset, length);
  std::memcpy(message.request.id.idiag_dst, server.data() + offset, length);
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Lookup result = Lookup::Unavailable;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t got = recv(fd, answer, sizeof answer, 0);
    if (got > 0) {
      auto* reply = reinterpret_cast<nlmsghdr*>(answer);
      if (NLMSG_OK(reply, static_cast<unsigned>(got))) {
        if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
          // The kernel falls back to a listening socket on the client's address and port when no
          // connection matches; only the connection itself counts.
          const inet_diag_sockid& asked = message.request.id;
          bool same = found->id.idiag_sport == asked.idiag_sport && found->id.idiag_dport == asked.idiag_dport &&
                      std::memcmp(found->id.idiag_src, asked.idiag_src, length) == 0 &&
                      std::memcmp(found->id.idiag_dst, asked.idiag_dst, length) == 0;
          owner = found->idiag_uid;
          result = same ? Lookup::Found : Lookup::Missing;
        } else if (reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                   static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error == -ENOENT) {
          result = Lookup::Missing;
        }
      }
    }
  }
  close(fd);
  return result;
}

// Where the diagnostics are not offered (a sandbox), the tables in /proc tell the same, more slowly.
std::optional<unsigned long> owner_of(const Address& client, uint16_t client_port, const Address& server,
                                      uint16_t server_port, bool use_diagnostics, bool use_tables) {
  // An IPv4 client is almost always an IPv4 socket; a dual-stack client may be an IPv6 one with mapped
  // addresses.
  bool v4 = is_mapped_v4(client) && is_mapped_v4(server);
  if (use_diagnostics) {
    bool answered = true;
    const int families[2] = {v4 ? AF_INET : AF_INET6, AF_INET6};
    for (int i = 0; i < (v4 ? 2 : 1); ++i) {
      unsigned long uid = 0;
      Lookup lookup = owner_by_diag(families[i], client, client_port, server, server_port, uid);
      if (lookup == Lookup::Found) return uid;
      if (lookup == Lookup::Unavailable) answered = false;
    }
    if (answered) return std::nullopt;
  }
  if (!use_tables) return std::nullopt;
  auto owner = owner_in(v4 ? "/proc/net/tcp" : "/proc/net/tcp6", client, client_port, server, server_port);
  if (!owner) owner = owner_in(v4 ? "/proc/net/tcp6" : "/proc/net/tcp", client, client_port, server, server_port);
  return owner;
}

}  // namespace

namespace peer_lookup {

std::optional<unsigned long> socket_owner(Source source, const std::string& peer_address, uint16_t peer_port,
                                          const std::string& local_address, uint16_t local_port) {
  auto client = parse_address(peer_address);
  auto server = parse_address(local_address);
  if (!client || !server) return std::nullopt;
  bool diagnostics = source == Source::SocketDiagnostics;
  return owner_of(*client, peer_port, *server, local_port, diagnostics, !diagnostics);
}

}  // namespace peer_lookup

bool peer_is_same_user(const std::string& peer_address, uint16_t peer_port, const std::string& local_address,
                       uint16_t local_port) {
  auto client = parse_address(peer_address);
  auto server = parse_address(local_address);
  if (!client || !server) return false;
  auto owner = owner_of(*client, peer_port, *server, local_port, true, true);
  return owner && *owner == static_cast<unsigned long>(geteuid());
}

}  // namespace kivo::platform
