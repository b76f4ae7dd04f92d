/*
 * Tests the timed output word. pulse sets or clears one bit and records when it reverts.
 * expire(now) reverts every bit whose deadline has been reached and reports whether anything
 * changed. nextDeadline gives the earliest pending deadline, or nothing once none remain. setWord
 * rewrites the word without cancelling the pulses already running.
 */
#include "sim/board/board_outputs.h"

#include <gtest/gtest.h>

namespace {

using sim::board::BoardOutputs;
using sim::board::TimePoint;
using namespace std::chrono_literals;

const TimePoint kStart{};

TEST(BoardOutputs, HighPulseClosesForItsPeriodThenOpens) {
    BoardOutputs outputs;
    // Channel 2 is bit 2, so a high pulse gives 0x0004, due to revert at 3 s.
    outputs.pulse(2, true, 3s, kStart);
    EXPECT_EQ(outputs.word(), 0x0004);
    EXPECT_EQ(outputs.nextDeadline(), kStart + 3s);
    // One millisecond before the deadline nothing reverts; at the deadline itself it does.
    EXPECT_FALSE(outputs.expire(kStart + 3s - 1ms));
    EXPECT_EQ(outputs.word(), 0x0004);
    EXPECT_TRUE(outputs.expire(kStart + 3s));
    EXPECT_EQ(outputs.word(), 0x0000);
    EXPECT_FALSE(outputs.nextDeadline()) << "an ended pulse still wakes the loop";
}

TEST(BoardOutputs, LowPulseOpensForItsPeriodThenCloses) {
    BoardOutputs outputs;
    outputs.setWord(0xFFFF);
    // A low pulse on channel 15 clears the top bit: 0xFFFF becomes 0x7FFF.
    outputs.pulse(15, false, 1s, kStart);
    EXPECT_EQ(outputs.word(), 0x7FFF);
    EXPECT_TRUE(outputs.expire(kStart + 1s));
    EXPECT_EQ(outputs.word(), 0xFFFF);
}

TEST(BoardOutputs, PulseRunsToItsEndThroughWordWritesAndRestartsOnANewPulse) {
    BoardOutputs outputs;
    outputs.pulse(0, true, 2s, kStart);
    outputs.pulse(1, true, 5s, kStart);
    // The tool switching DO9 on: read the word, set bit 8, write it back.
    outputs.setWord(static_cast<std::uint16_t>(outputs.word() | 0x0100));
    // Pulsing the same channel again restarts its period from the new start: 1 s + 2 s = 3 s.
    outputs.pulse(0, true, 2s, kStart + 1s); // DO1 again: ends at 3 s now, not 2 s
    EXPECT_EQ(outputs.nextDeadline(), kStart + 3s);

    EXPECT_FALSE(outputs.expire(kStart + 2s));
    EXPECT_TRUE(outputs.expire(kStart + 3s));
    // Bit 0 has reverted, bit 1's pulse still runs until 5 s, and bit 8 from setWord stays:
    // 0x0102.
    EXPECT_EQ(outputs.word(), 0x0102);
    EXPECT_EQ(outputs.nextDeadline(), kStart + 5s);
    EXPECT_TRUE(outputs.expire(kStart + 5s));
    EXPECT_EQ(outputs.word(), 0x0100);
}

} // namespace
