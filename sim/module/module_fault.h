// How the simulated module misbehaves on request, so tests and demos can show what the
// phone does when the hardware is wrong. A fault shapes every status reply the module
// sends on its command paths (TCP and relay route, pushes included); discovery and the
// relay registration are never affected.
//
//   none        replies at once, whole
//   silent      applies every frame, never replies
//   late:MS     replies MS milliseconds after the request
//   split:MS    sends a reply over TCP as two segments MS milliseconds apart; on the
//               relay route it goes whole, since a datagram has no segments
#pragma once

#include "sim/support/reply_piece.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::module {

class ModuleFault {
public:
    enum class Mode { None, Silent, Late, Split };

    static constexpr std::chrono::milliseconds kDefaultLateDelay{1000};
    static constexpr std::chrono::milliseconds kDefaultSplitGap{100};
    // The cut after "device 50 CE": the marker has arrived but the mask bytes have not,
    // so a reader that took each read as a whole reply would see "every channel off".
    static constexpr std::size_t kSplitAt = 3;

    // How a reply travels: on a TCP connection, or as a datagram through the relay
    // server, which has no segments to split.
    enum class Route { Tcp, Relay };

    // "none", "silent", "late", "late:MS", "split", "split:MS".
    static std::optional<ModuleFault> parse(std::string_view text);

    Mode mode() const { return mode_; }
    std::chrono::milliseconds lateDelay() const { return lateDelay_; }
    std::chrono::milliseconds splitGap() const { return splitGap_; }

    // The pieces that go out for `reply` on `route`; none while silent.
    std::vector<ReplyPiece> shape(std::vector<std::uint8_t> reply, Route route) const;

    // The next mode in the run-time cycle none -> silent -> late -> split -> none; the
    // delays stay as they were given.
    ModuleFault next() const;
    ModuleFault cleared() const;

    std::string toString() const;

private:
    Mode mode_ = Mode::None;
    std::chrono::milliseconds lateDelay_ = kDefaultLateDelay;
    std::chrono::milliseconds splitGap_ = kDefaultSplitGap;
};

} // namespace sim::module
