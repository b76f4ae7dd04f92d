// The board's sixteen relay outputs and their pulse timers; all open at power-up. Time
// comes in as an argument, so pulses run under a test's clock as well as the real one.
//
// A pulse runs to its end whatever is written to the output word meanwhile: the tool
// switches one output by reading the word, changing one bit and writing it back, and that
// write must not cut short a pulse running on another output.
#pragma once

#include "sim/board/board_wire.h"

#include <array>
#include <cstdint>
#include <optional>

namespace sim::board {

class BoardOutputs {
public:
    // Bit k = DO(k+1), 1 = closed.
    std::uint16_t word() const { return word_; }
    void setWord(std::uint16_t word) { word_ = word; }

    // Level 1 closes the output for `period`, then opens it; level 0 opens it for
    // `period`, then closes it. A new pulse on the same output starts over.
    void pulse(int channel, bool closedDuring, std::chrono::seconds period, TimePoint now);

    // Ends the pulses due at `now`; true when an output changed.
    bool expire(TimePoint now);

    // When the earliest running pulse ends, if any runs.
    std::optional<TimePoint> nextDeadline() const;

private:
    struct Pulse {
        TimePoint end;
        bool closedAfter = false;
    };

    void setBit(int channel, bool closed);

    std::uint16_t word_ = 0;
    std::array<std::optional<Pulse>, kOutputCount> pulses_{};
};

} // namespace sim::board
