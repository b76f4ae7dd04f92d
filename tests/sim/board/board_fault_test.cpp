/*
 * Tests the board's fault modes, which are parsed from text and written back out by toString().
 * The modes can be stepped through in a fixed cycle, and shape() turns one reply into timed pieces
 * of bytes. A fault is built by parse(); next() and cleared() derive new faults from it. shape()
 * applies the fault differently to Modbus replies and to block replies.
 */
#include "sim/board/board_fault.h"

#include "board_test_frames.h"

#include <gtest/gtest.h>

namespace {

using namespace boardtest;
using sim::board::BoardFault;
using Piece = BoardFault::Piece;
using Mode = BoardFault::Mode;
using namespace std::chrono_literals;

// Modes that are given no number show their default: late 3000 ms, extra 4 bytes, split 50 ms. The
// accepted ranges are late up to 60000, extra 1 to 255, silent up to 65535 and silent:record up to
// 255. Names must match exactly, including case.
TEST(BoardFault, ParsesTheModesAndRefusesAnythingElse) {
    const struct {
        const char* text;
        bool valid;
        const char* shown; // toString() of the result
    } rows[] = {
        {"none", true, "none"},
        {"silent", true, "silent"},
        {"late", true, "late:3000"},
        {"late:250", true, "late:250"},
        {"late:60000", true, "late:60000"},
        {"bad-crc", true, "bad-crc"},
        {"exception", true, "exception"},
        {"extra", true, "extra:4"},
        {"extra:1", true, "extra:1"},
        {"split", true, "split:50"},
        {"split:0", true, "split:0"},
        {"wrong-slave", true, "wrong-slave"},
        {"late:60001", false, ""},
        {"late:-1", false, ""},
        {"late:", false, ""},
        {"late:1s", false, ""},
        {"extra:0", false, ""},
        {"extra:256", false, ""},
        {"bad-crc:2", false, ""},
        {"silent:118", true, "silent:118"},
        {"silent:0", true, "silent:0"},
        {"silent:65536", false, ""},
        {"silent:", false, ""},
        {"silent:record:7", true, "silent:record:7"},
        {"silent:record:255", true, "silent:record:255"},
        {"silent:record:256", false, ""},
        {"silent:record:", false, ""},
        {"wrong-slave:2", false, ""},
        {"Silent", false, ""},
        {"badcrc", false, ""},
        {"", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto fault = BoardFault::parse(row.text);
        ASSERT_EQ(fault.has_value(), row.valid);
        if (row.valid) {
            EXPECT_EQ(fault->toString(), row.shown);
        }
    }
}

TEST(BoardFault, RunTimeCycleVisitsEveryModeAndKeepsTheGivenSettings) {
    // Starting at extra:9, eight calls to next() come back to extra:9, so the cycle has eight
    // modes. Extra keeps its own count of 9, while late, met on the way, shows its default of
    // 3000.
    BoardFault fault = *BoardFault::parse("extra:9");
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        fault = fault.next();
        seen.push_back(fault.toString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"split:50", "wrong-slave", "none", "silent",
                                              "late:3000", "bad-crc", "exception", "extra:9"}));
    EXPECT_EQ(fault.cleared().mode(), Mode::None);
}

TEST(BoardFault, ShapesModbusAndBlockRepliesBytesAndTiming) {
    // Nine bytes in all: seven of payload and the two CRC bytes, at indices 7 and 8, which badCrc
    // inverts.
    const Bytes reply = sealed({0x01, 0x03, 0x04, 0x00, 0x80, 0x00, 0x00});
    Bytes badCrc = reply;
    badCrc[7] ^= 0xFF;
    badCrc[8] ^= 0xFF;
    Bytes record(64, 0x11);
    const Bytes fromSlave2 = sealed({0x02, 0x03, 0x04, 0x00, 0x80, 0x00, 0x00});
    const Bytes fromSlave247 = sealed({0xF7, 0x06, 0x00, 0x10, 0x00, 0x01});
    const struct {
        const char* fault;
        bool modbus;
        Bytes in;
        // Each piece is a delay paired with the bytes sent after it; an empty list means that
        // nothing is sent.
        std::vector<Piece> out;
    } rows[] = {
        {"none", true, reply, {{0ms, reply}}},
        {"silent", true, reply, {}},
        {"silent", false, record, {}},
        {"late:300", true, reply, {{300ms, reply}}},
        {"late:300", false, record, {{300ms, record}}},
        {"bad-crc", true, reply, {{0ms, badCrc}}},
        {"bad-crc", false, record, {{0ms, record}}},
        {"exception", true, reply, {{0ms, reply}}}, // refusing is the board's part
        {"extra:2", true, reply, {{0ms, join({reply, {0xFF, 0xFF}})}}},
        {"extra", false, record, {{0ms, join({record, {0xFF, 0xFF, 0xFF, 0xFF}})}}},
        {"split:40",
         true,
         reply,
         {{0ms, {0x01, 0x03, 0x04}}, {40ms, Bytes(reply.begin() + 3, reply.end())}}},
        {"split:40", false, record, {{0ms, Bytes(3, 0x11)}, {40ms, Bytes(61, 0x11)}}},
        // Another address, its CRC made for it; past the last one the first comes again.
        {"wrong-slave", true, reply, {{0ms, fromSlave2}}},
        {"wrong-slave", true, fromSlave247, {{0ms, sealed({0x01, 0x06, 0x00, 0x10, 0x00, 0x01})}}},
        {"wrong-slave", false, record, {{0ms, record}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + (row.modbus ? " modbus" : " block"));
        // For split, the first three bytes go at once and the rest follow after the delay, so the
        // 64-byte record becomes 3 and then 61. Bad-crc and wrong-slave change only Modbus replies
        // and pass block replies through unchanged.
        EXPECT_EQ(BoardFault::parse(row.fault)->shape(row.in, row.modbus), row.out);
    }
    const auto badCrcReply = BoardFault::parse("bad-crc")->shape(reply, true);
    // This recomputes the CRC over the whole nine-byte piece, so that the mangled CRC is proven
    // wrong and not just different.
    EXPECT_FALSE(common::checkCrc16Modbus(badCrcReply[0].bytes.data(), reply.size()));
}

TEST(BoardFault, ADefaultLateReplyComesAfterEveryWaitOfTheTool) {
    // The longest: a TCP receive, cut off by its watchdog one to two seconds after the
    // request. A reply inside that would be taken, and the fault would not show.
    const auto pieces = BoardFault::parse("late")->shape(Bytes{0x01}, true);
    ASSERT_EQ(pieces.size(), 1u);
    // The default delay of 3000 ms is what must exceed the two seconds described above.
    EXPECT_GT(pieces[0].delay, 2s);
}

} // namespace
