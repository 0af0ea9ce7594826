#pragma once
// The Linux kernel's tables of TCP connections (/proc/net/tcp and /proc/net/tcp6) read as text: by the
// Linux back end, and by the Windows one under Wine, where a client is a Linux program and only the Linux
// tables (through Wine's drive Z:) know who runs it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::platform::linux_tcp {

// Addresses in their IPv6 form, IPv4 ones as ::ffff:a.b.c.d.
using Address = std::array<unsigned char, 16>;

// The uid owning the socket whose local end is `client`:`client_port` and whose remote end is
// `server`:`server_port`, from the text of one table; nullopt when no row matches.
std::optional<unsigned long> owner_in_table(std::string_view table, const Address& client, uint16_t client_port,
                                            const Address& server, uint16_t server_port);

}  // namespace kivo::platform::linux_tcp
