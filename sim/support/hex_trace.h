// The -v trace: every frame and datagram a simulator takes in or sends out, in hex, with
// the peer, through the shared log (which stamps the time). Off by default, so a test
// run's output shows only drops and errors.
#pragma once

#include "sim/support/ipv4_endpoint.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// The first `limit` bytes in hex, then how many there were in all: what a peer sends
// must not decide how long a log line grows.
std::string hexPreview(const std::uint8_t* data, std::size_t length, std::size_t limit);

// How much of a run of dropped bytes a log line shows: enough to tell noise from a
// garbled frame.
inline constexpr std::size_t kDroppedBytesShown = 32;

class HexTrace {
public:
    // Room for the longest thing any simulator takes in whole: a datagram of the relay
    // server's 512-byte buffer. Frames are shorter; only a flood could be longer.
    static constexpr std::size_t kLimit = 512;

    explicit HexTrace(bool enabled = false) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }

    // Logs "<what> <peer>: 01 50 CE ..." under `tag` when the trace is on.
    void bytes(const char* tag, const char* what, const Ipv4Endpoint& peer,
               const std::uint8_t* data, std::size_t length) const;

    // Logs "<where>: 01 50 CE ..." under `tag` when the trace is on.
    void bytes(const char* tag, const std::string& where, const std::uint8_t* data,
               std::size_t length) const;

private:
    bool enabled_;
};

} // namespace sim
