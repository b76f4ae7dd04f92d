// How a module makes itself known to the relay server; both simulators speak it, the
// phone never sees it.
//
//   module -> server   "AMPRYX-REG " + 12 lower-case hex digits of the module's MAC
//   server -> module   "AMPRYX-ACK " + the same 12 digits
//
// Plain ASCII so that a capture or a hex trace reads at a glance, and never 266 bytes
// long, so it cannot be taken for a relay envelope. The server remembers the datagram's
// source address under that MAC; the module sends from one socket of its own and so
// receives the forwarded frames on it.
#pragma once

#include "sim/support/mac_address.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class RelayRegistration {
public:
    static std::string buildRegister(const MacAddress& mac);
    static std::string buildAck(const MacAddress& mac);

    // The MAC of a registration or acknowledgement, or nothing for any other datagram.
    static std::optional<MacAddress> parseRegister(const std::uint8_t* data, std::size_t length);
    static std::optional<MacAddress> parseAck(const std::uint8_t* data, std::size_t length);
};

} // namespace sim
