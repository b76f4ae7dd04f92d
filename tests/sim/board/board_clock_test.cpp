/*
 * Checks the simulated board clock, which takes its seconds from a host-time function: once set,
 * it advances with that function, reports itself both as date fields and as an eight-byte block,
 * and refuses dates that no calendar has.
 */
#include "sim/board/board_clock.h"

#include <gtest/gtest.h>

namespace {

using sim::board::BoardClock;
using Fields = BoardClock::Fields;

TEST(BoardClock, RunsWithTheHostFromTheTimeSet) {
    std::int64_t host = 1'700'000'000;
    // The lambda captures host by reference, so each later change to host is what the clock reads
    // as the passing of time.
    BoardClock clock([&host] { return host; });
    ASSERT_TRUE(clock.set({2013, 5, 14, 8, 30, 0}));
    // The block is the year low byte first (0x07DD is 2013), then month, day 0x0E = 14, hour 8,
    // minute 0x1E = 30, second 0 and a trailing zero byte.
    EXPECT_EQ(clock.block(), (BoardClock::Block{0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00, 0x00}));

    // 8:30:00 plus 15 h 29 min 59 s lands on 23:59:59, so the next second must roll the day over
    // to the 15th.
    host += 15 * 3600 + 29 * 60 + 59; // to one second before midnight
    EXPECT_EQ(clock.now(), (Fields{2013, 5, 14, 23, 59, 59}));
    host += 1;
    EXPECT_EQ(clock.now(), (Fields{2013, 5, 15, 0, 0, 0}));

    // 2013 is not a leap year, so set() must return false and leave the earlier setting in force.
    EXPECT_FALSE(clock.set({2013, 2, 29, 0, 0, 0}));
    EXPECT_EQ(clock.now(), (Fields{2013, 5, 15, 0, 0, 0})) << "a refused time moved the clock";
}

// Leap years follow the century rule: 2000 and 2024 have a 29 February, but 1900 and 2023 do not.
// Years 0 and 65535 are refused, as is any field one past its range.
TEST(BoardClock, KnowsWhichTimesACalendarHas) {
    const struct {
        Fields time;
        bool valid;
    } rows[] = {
        {{2013, 5, 14, 8, 30, 0}, true}, {{2024, 2, 29, 23, 59, 59}, true},
        {{2000, 2, 29, 0, 0, 0}, true},  {{1900, 2, 29, 0, 0, 0}, false},
        {{2023, 2, 29, 0, 0, 0}, false}, {{2013, 4, 31, 0, 0, 0}, false},
        {{2013, 12, 31, 0, 0, 0}, true}, {{2013, 13, 1, 0, 0, 0}, false},
        {{2013, 0, 1, 0, 0, 0}, false},  {{2013, 1, 0, 0, 0, 0}, false},
        {{2013, 1, 1, 24, 0, 0}, false}, {{2013, 1, 1, 0, 60, 0}, false},
        {{2013, 1, 1, 0, 0, 60}, false}, {{0, 1, 1, 0, 0, 0}, false},
        {{65535, 1, 1, 0, 0, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.time.year << "-" << row.time.month << "-" << row.time.day << " "
                     << row.time.hour << ":" << row.time.minute << ":" << row.time.second);
        EXPECT_EQ(BoardClock::valid(row.time), row.valid);
    }
}

} // namespace
