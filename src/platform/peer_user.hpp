#pragma once
// Who is on the other end of a loopback TCP connection: the local API serves only the user it runs as.
#include <cstdint>
#include <string>

namespace kivo::platform {

// True when the client end of the TCP connection (`peer_address`:`peer_port` as we see it, connected to our
// `local_address`:`local_port`) belongs to a process of the same operating-system user as this program.
// False when its owner cannot be found (a client on another machine, a connection already closed).
bool peer_is_same_user(const std::string& peer_address, uint16_t peer_port, const std::string& local_address,
                       uint16_t local_port);

}  // namespace kivo::platform
