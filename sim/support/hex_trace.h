// The -v trace: every frame and datagram a simulator takes in or sends out, in hex, with
// the peer, through the shared log (which stamps the time). Off by default, so a test
// run's output shows only drops and errors.
#pragma once

#include "sim/support/ipv4_endpoint.h"

#include <cstddef>
#include <cstdint>

namespace sim {

class HexTrace {
public:
    explicit HexTrace(bool enabled = false) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }

    // Logs "<what> <peer>: 01 50 CE ..." under `tag` when the trace is on.
    void bytes(const char* tag, const char* what, const Ipv4Endpoint& peer,
               const std::uint8_t* data, std::size_t length) const;

private:
    bool enabled_;
};

} // namespace sim
