// The board's real-time clock. It runs with the host's clock at an offset that the tool
// sets: the board keeps no time zone, so the offset is taken between wall-clock readings
// (the host's local time read as if it were UTC), and a daylight-saving change on the host
// moves the board's clock as it moves the host's, the way a set RTC appears to a user.
// The host's clock comes in through a function, so tests run the clock at will.
#pragma once

#include "sim/board/board_wire.h"

#include <array>
#include <cstdint>
#include <functional>

namespace sim::board {

class BoardClock {
public:
    struct Fields {
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        bool operator==(const Fields&) const = default;
    };
    using Block = std::array<std::uint8_t, kClockBlockLength>;
    // Seconds since 1970 of the host's local wall-clock time, read as UTC.
    using WallSource = std::function<std::int64_t()>;

    static std::int64_t hostLocalWall();

    explicit BoardClock(WallSource wall = hostLocalWall) : wall_(std::move(wall)) {}

    // Sets the clock; false, and the clock unchanged, for a time no calendar has
    // (month 13, 31 April, 24:00:00, 29 February of a common year).
    bool set(const Fields& time);

    Fields now() const;

    // The clock block of a read reply: year low, year high, month, day, hour, minute,
    // second, 0.
    Block block() const;

    // The 7 clock bytes of the tool's 0x10 frame in the block's layout.
    static Fields fromBytes(const std::uint8_t* bytes);

    static bool valid(const Fields& time);

private:
    WallSource wall_;
    std::int64_t offset_ = 0;
};

} // namespace sim::board
