/*
 * Holds the output word and one optional pending pulse per output. pulse() sets a bit now and
 * records when it flips back and to which level; expire() applies every reversal that is due, and
 * nextDeadline() tells the caller when expire() next has work. The caller passes the time into all
 * three.
 */
#include "sim/board/board_outputs.h"

namespace sim::board {

void BoardOutputs::setBit(int channel, bool closed) {
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    word_ =
        closed ? static_cast<std::uint16_t>(word_ | bit) : static_cast<std::uint16_t>(word_ & ~bit);
}

void BoardOutputs::pulse(int channel, bool closedDuring, std::chrono::seconds period,
                         TimePoint now) {
    setBit(channel, closedDuring);
    // Overwriting the slot is what makes a repeated pulse start over: the earlier end and
    // after-level are forgotten. The channel must be 0 up to kOutputCount minus one, since it
    // indexes both this array and the bit shift.
    pulses_[static_cast<std::size_t>(channel)] = Pulse{now + period, !closedDuring};
}

bool BoardOutputs::expire(TimePoint now) {
    bool changed = false;
    for (int channel = 0; channel < kOutputCount; ++channel) {
        auto& pulse = pulses_[static_cast<std::size_t>(channel)];
        if (pulse && pulse->end <= now) {
            const std::uint16_t before = word_;
            setBit(channel, pulse->closedAfter);
            changed = changed || word_ != before;
            pulse.reset();
        }
    }
    return changed;
}

std::optional<TimePoint> BoardOutputs::nextDeadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& pulse : pulses_) {
        if (pulse && (!earliest || pulse->end < *earliest)) {
            earliest = pulse->end;
        }
    }
    return earliest;
}

} // namespace sim::board
