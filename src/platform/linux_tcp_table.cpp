/*
 * Scans the text of a kernel TCP table row by row and returns the uid from the first row whose two
 * ends equal the given pair. Both ends are decoded to the same 16-byte form, so IPv4 and IPv6 rows
 * compare alike. A row that is too short or does not parse is skipped, and the search goes on.
 */
#include "platform/linux_tcp_table.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kivo::platform::linux_tcp {

namespace {

// The kernel prints each 32-bit word of the address as a host-order number, so writing the number back
// in host order gives the bytes in network order.
bool parse_hex_word(std::string_view hex, unsigned char* out) {
  if (hex.size() != 8) return false;
  // strtoul needs a terminator, which a view into the table does not have.
  char buffer[9];
  std::memcpy(buffer, hex.data(), 8);
  buffer[8] = '\0';
  char* end = nullptr;
  auto word = static_cast<uint32_t>(std::strtoul(buffer, &end, 16));
  if (end != buffer + 8) return false;
  // On a little-endian machine "0100007F" is stored as 7F 00 00 01, which is 127.0.0.1.
  std::memcpy(out, &word, 4);
  return true;
}

// "0100007F:1F90" (tcp) or 32 hex digits ":" port (tcp6).
bool parse_endpoint(std::string_view field, Address& address, uint16_t& port) {
  size_t colon = field.find(':');
  // Exactly four characters after the colon keep the port copy below inside the field.
  if (colon == std::string_view::npos || field.size() - colon - 1 != 4) return false;
  std::string_view hex = field.substr(0, colon);
  address = {};
  if (hex.size() == 8) {
    address[10] = address[11] = 0xff;
    if (!parse_hex_word(hex, address.data() + 12)) return false;
  } else if (hex.size() == 32) {
    // Byte order is swapped within each word, not across the address, so the four words are
    // converted separately.
    for (size_t i = 0; i < 4; ++i)
      if (!parse_hex_word(hex.substr(i * 8, 8), address.data() + i * 4)) return false;
  } else {
    return false;
  }
  char buffer[5];
  std::memcpy(buffer, field.data() + colon + 1, 4);
  buffer[4] = '\0';
  char* end = nullptr;
  // The port is printed as a plain number and needs no swap: "1F90" is 8080.
  port = static_cast<uint16_t>(std::strtoul(buffer, &end, 16));
  return end == buffer + 4;
}

}  // namespace

std::optional<unsigned long> owner_in_table(std::string_view table, const Address& client, uint16_t client_port,
                                            const Address& server, uint16_t server_port) {
  bool header = true;
  while (!table.empty()) {
    const size_t newline = table.find('\n');
    const std::string_view line = table.substr(0, newline);
    // Consumed before any `continue`, so every pass advances, even on a last line without a
    // newline.
    table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
    if (header) {  // the column titles
      header = false;
      continue;
    }
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    std::string_view fields[8];
    size_t count = 0;
    std::string_view rest(line);
    while (count < 8) {
      size_t start = rest.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t\r");
      fields[count++] = rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (count < 8) continue;
    Address local{}, remote{};
    uint16_t local_port = 0, remote_port = 0;
    // The client's own socket has the client as its local end; the server's socket for this
    // connection is listed with the ends reversed and must not match.
    if (!parse_endpoint(fields[1], local, local_port) || local_port != client_port || local != client) continue;
    if (!parse_endpoint(fields[2], remote, remote_port) || remote_port != server_port || remote != server) continue;
    std::string uid(fields[7]);
    char* end = nullptr;
    unsigned long value = std::strtoul(uid.c_str(), &end, 10);
    if (end == uid.c_str() || *end != '\0') continue;
    return value;
  }
  return std::nullopt;
}

}  // namespace kivo::platform::linux_tcp
