// The module's sixteen relays and their pulse timers: all off at power-up. Time comes in
// as an argument, so the pulse logic runs under a test's clock as well as the real one.
#pragma once

#include "sim/module/module_request.h"
#include "sim/module/module_wire.h"

#include <array>
#include <cstdint>
#include <optional>

namespace sim::module {

class ModuleChannels {
public:
    using StatusReply = std::array<std::uint8_t, kStatusReplyLength>;

    bool isOn(int index) const { return on_[static_cast<std::size_t>(index)]; }

    // Carries out an accepted request at time `now` and returns the status reply to it.
    StatusReply apply(const ModuleRequest& request, TimePoint now);

    // Ends the pulses due at `now`; true when a channel went off, i.e. when the peers
    // should be told.
    bool expire(TimePoint now);

    // When the earliest running pulse ends, if any runs.
    std::optional<TimePoint> nextDeadline() const;

    StatusReply statusReply(std::uint8_t device) const;

private:
    // Switching a channel by command cancels its pulse: the pulse timer must not later
    // switch off a channel the user has just switched on for good.
    void set(int index, bool on);

    std::array<bool, kChannelCount> on_{};
    std::array<std::optional<TimePoint>, kChannelCount> pulseEnd_{};
};

} // namespace sim::module
