#include "sim/support/hex_trace.h"

#include "common/log.h"

namespace sim {

void HexTrace::bytes(const char* tag, const char* what, const Ipv4Endpoint& peer,
                     const std::uint8_t* data, std::size_t length) const {
    if (!enabled_) {
        return;
    }
    common::logLine(tag, "%s %s: %s", what, peer.toString().c_str(),
                    common::toHex(data, length).c_str());
}

} // namespace sim
