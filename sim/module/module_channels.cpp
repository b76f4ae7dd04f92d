/*
 * Holds the sixteen relay states and their pulse deadlines, and turns each accepted request into a
 * status reply. apply changes channels through set, which also drops any pending pulse, then
 * builds the reply from the states as they now stand. expire and nextDeadline let the caller sleep
 * until the earliest pulse end and then switch those channels off. Time is always passed in by the
 * caller.
 */
#include "sim/module/module_channels.h"

namespace sim::module {

namespace {
constexpr int kChannelsPerMaskByte = 8;
// The status reply is device, frame marker and status marker, then these two mask bytes: channels
// 0..7 in the first, 8..15 in the second.
constexpr std::size_t kLowMaskOffset = 3;
constexpr std::size_t kHighMaskOffset = 4;
} // namespace

void ModuleChannels::set(int index, bool on) {
    const auto i = static_cast<std::size_t>(index);
    on_[i] = on;
    pulseEnd_[i].reset();
}

ModuleChannels::StatusReply ModuleChannels::apply(const ModuleRequest& request, TimePoint now) {
    switch (request.kind) {
    case ModuleRequest::Kind::SetChannel:
        set(request.channel, request.on);
        break;
    case ModuleRequest::Kind::SetAll:
        // Going through set for each channel means switching all of them also cancels every
        // running pulse.
        for (int i = 0; i < kChannelCount; ++i) {
            set(i, request.on);
        }
        break;
    case ModuleRequest::Kind::Pulse:
        // A new pulse restarts the timer. A pulse of 0 s has nothing to hold: the relay
        // ends up off at once, and the reply says so.
        if (request.keepSeconds == 0) {
            set(request.channel, false);
        } else {
            set(request.channel, true);
            // Example: keepSeconds 5 at time T gives a deadline of T + 5 s; a second pulse on the
            // same channel replaces it with its own deadline.
            pulseEnd_[static_cast<std::size_t>(request.channel)] =
                now + std::chrono::seconds(request.keepSeconds);
        }
        break;
    case ModuleRequest::Kind::Read:
        break;
    }
    // Read changes nothing. Every kind replies with the state after the change, under the device
    // byte the request carried.
    return statusReply(request.device);
}

bool ModuleChannels::expire(TimePoint now) {
    bool changed = false;
    for (std::size_t i = 0; i < pulseEnd_.size(); ++i) {
        // The comparison is <=, so a deadline equal to `now` ends in this call rather than waiting
        // for the next wake-up.
        if (pulseEnd_[i] && *pulseEnd_[i] <= now) {
            pulseEnd_[i].reset();
            on_[i] = false;
            changed = true;
        }
    }
    return changed;
}

std::optional<TimePoint> ModuleChannels::nextDeadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& end : pulseEnd_) {
        // Ties keep the lower channel's deadline; either gives the same time.
        if (end && (!earliest || *end < *earliest)) {
            earliest = end;
        }
    }
    return earliest;
}

ModuleChannels::StatusReply ModuleChannels::statusReply(std::uint8_t device) const {
    StatusReply reply{device, kFrameMarker, kStatusMarker, 0, 0};
    for (int i = 0; i < kChannelCount; ++i) {
        if (on_[static_cast<std::size_t>(i)]) {
            // Example: channel 9 sets bit 1 of the byte at offset 4 (0x02); channel 2 sets bit 2
            // of the byte at offset 3 (0x04).
            const std::size_t offset = i < kChannelsPerMaskByte ? kLowMaskOffset : kHighMaskOffset;
            reply[offset] |= static_cast<std::uint8_t>(1u << (i % kChannelsPerMaskByte));
        }
    }
    return reply;
}

} // namespace sim::module
