// The module's half of discovery: recognise the phone's broadcast probe and build the
// answer that carries the MAC. The answer goes to the probe's source address, not to the
// address written inside the probe: that is where the datagram really came from, and it
// keeps a forged probe from aiming the module's replies at a third host.
#pragma once

#include "sim/module/module_wire.h"
#include "sim/support/mac_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim::module {

class ModuleDiscovery {
public:
    using Reply = std::array<std::uint8_t, kDiscoveryReplyLength>;

    // The phone's IPv4 address as the probe carries it (a1.a2.a3.a4 in reading order),
    // or nothing when the datagram is no probe.
    static std::optional<std::array<std::uint8_t, 4>> parseProbe(const std::uint8_t* data,
                                                                 std::size_t length);

    static Reply buildReply(const MacAddress& mac);
};

} // namespace sim::module
