#include "platform/peer_user.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace kivo::platform {

namespace {

// Addresses are compared in their IPv6 form, IPv4 ones as ::ffff:a.b.c.d: a client of a dual-stack socket
// is listed in /proc/net/tcp while we see it as a mapped IPv6 address.
using Address = std::array<unsigned char, 16>;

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

// The kernel prints each 32-bit word of the address as a host-order number, so writing the number back
// in host order gives the bytes in network order.
bool parse_hex_word(std::string_view hex, unsigned char* out) {
  if (hex.size() != 8) return false;
  char buffer[9];
  std::memcpy(buffer, hex.data(), 8);
  buffer[8] = '\0';
  char* end = nullptr;
  auto word = static_cast<uint32_t>(std::strtoul(buffer, &end, 16));
  if (end != buffer + 8) return false;
  std::memcpy(out, &word, 4);
  return true;
}

// "0100007F:1F90" (tcp) or 32 hex digits ":" port (tcp6).
bool parse_endpoint(std::string_view field, Address& address, uint16_t& port) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos || field.size() - colon - 1 != 4) return false;
  std::string_view hex = field.substr(0, colon);
  address = {};
  if (hex.size() == 8) {
    address[10] = address[11] = 0xff;
    if (!parse_hex_word(hex, address.data() + 12)) return false;
  } else if (hex.size() == 32) {
    for (size_t i = 0; i < 4; ++i)
      if (!parse_hex_word(hex.substr(i * 8, 8), address.data() + i * 4)) return false;
  } else {
    return false;
  }
  char buffer[5];
  std::memcpy(buffer, field.data() + colon + 1, 4);
  buffer[4] = '\0';
  char* end = nullptr;
  port = static_cast<uint16_t>(std::strtoul(buffer, &end, 16));
  return end == buffer + 4;
}

// The owner of the socket whose local end is `client` and whose remote end is `server`, from one of the
// kernel's connection tables.
std::optional<unsigned long> owner_in(const char* table, const Address& client, uint16_t client_port,
                                      const Address& server, uint16_t server_port) {
  std::FILE* file = std::fopen(table, "re");
  if (!file) return std::nullopt;
  std::optional<unsigned long> owner;
  char line[512];
  bool header = true;
  while (std::fgets(line, sizeof line, file)) {
    if (header) {  // the column titles
      header = false;
      continue;
    }
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    std::string_view fields[8];
    size_t count = 0;
    std::string_view rest(line);
    while (count < 8) {
      size_t start = rest.find_first_not_of(" \t\n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t\n");
      fields[count++] = rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (count < 8) continue;
    Address local{}, remote{};
    uint16_t local_port = 0, remote_port = 0;
    if (!parse_endpoint(fields[1], local, local_port) || local_port != client_port || local != client) continue;
    if (!parse_endpoint(fields[2], remote, remote_port) || remote_port != server_port || remote != server) continue;
    std::string uid(fields[7]);
    char* end = nullptr;
    unsigned long value = std::strtoul(uid.c_str(), &end, 10);
    if (end == uid.c_str() || *end != '\0') continue;
    owner = value;
    break;
  }
  std::fclose(file);
  return owner;
}

}  // namespace

bool peer_is_same_user(const std::string& peer_address, uint16_t peer_port, const std::string& local_address,
                       uint16_t local_port) {
  auto client = parse_address(peer_address);
  auto server = parse_address(local_address);
  if (!client || !server) return false;
  // An IPv4 client is almost always in the IPv4 table; look there first.
  const char* first = is_mapped_v4(*client) ? "/proc/net/tcp" : "/proc/net/tcp6";
  const char* second = is_mapped_v4(*client) ? "/proc/net/tcp6" : "/proc/net/tcp";
  auto owner = owner_in(first, *client, peer_port, *server, local_port);
  if (!owner) owner = owner_in(second, *client, peer_port, *server, local_port);
  return owner && *owner == static_cast<unsigned long>(geteuid());
}

}  // namespace kivo::platform
