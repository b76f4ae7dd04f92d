// One part of a reply on its way out: its bytes and how long after the request they
// leave. A sound reply is one piece sent at once; a fault mode may hold it back or cut
// it in two.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace sim {

struct ReplyPiece {
    std::chrono::milliseconds delay{0};
    std::vector<std::uint8_t> bytes;
    bool operator==(const ReplyPiece&) const = default;
};

} // namespace sim
