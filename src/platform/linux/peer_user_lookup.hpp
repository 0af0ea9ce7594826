#pragma once
// The two ways of finding who owns the client end of a TCP connection on Linux: the kernel's socket
// diagnostics (a lookup by the four addresses) and, where those are not offered, the tables in /proc.
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::platform::peer_lookup {

enum class Source { SocketDiagnostics, ProcTables };

// The uid owning the socket whose local end is `peer_address`:`peer_port` and whose remote end is
// `local_address`:`local_port`; nullopt when there is none (or the source cannot be read).
std::optional<unsigned long> socket_owner(Source source, const std::string& peer_address, uint16_t peer_port,
                                          const std::string& local_address, uint16_t local_port);

}  // namespace kivo::platform::peer_lookup
