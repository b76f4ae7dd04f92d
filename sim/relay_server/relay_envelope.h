// The 266-byte envelope a phone in relay mode sends to the relay server: a fixed header,
// the target module's MAC, and one command frame with its length in the last byte.
//
//   [0..3] 51 A1 01 00   [4..9] MAC   [10..] frame   [265] frame length
//
// The server forwards the frame as it is; judging the frame is the module's job.
#pragma once

#include "sim/support/mac_address.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::relay {

class RelayEnvelope {
public:
    static constexpr std::size_t kLength = 266;
    static constexpr std::uint8_t kHeader[] = {0x51, 0xA1, 0x01, 0x00};
    static constexpr std::size_t kMacOffset = 4;
    static constexpr std::size_t kFrameOffset = 10;
    static constexpr std::size_t kFrameLengthOffset = 265;
    // The phone always sends 7; the area between the frame and the length byte leaves
    // room for 248 more, and nothing longer is accepted.
    static constexpr std::size_t kMaxFrameLength = 248;

    struct Parsed {
        MacAddress mac;
        std::vector<std::uint8_t> frame;
    };

    // The MAC and the frame, or nothing with `reason` saying what is wrong.
    static std::optional<Parsed> parse(const std::uint8_t* data, std::size_t length,
                                       std::string& reason);
};

} // namespace sim::relay
