// CModbusLink's transactions as a whole: what they do when the request cannot go out,
// the arguments they refuse, and the trace the command line shows.
#include "pctool/modbus/modbus_link.h"
#include "tests/pctool/modbus/board_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peers::Bytes;
using peers::hex;
using peers::LinkOverWire;
using peers::ScriptedBoard;
using peers::Transport;

TEST(ModbusLink, OnABrokenTcpLinkATransactionFailsAtOnceWithoutItsWait) {
    LinkOverWire b(Transport::Tcp, [](const Bytes&) { return ScriptedBoard::hangUp(); });
    // The board hangs up instead of answering: the receive sees the end of the stream.
    EXPECT_EQ(b.link.WriteRegister(1, 16, 0xFFFF), 0);
    // Now the liveness check fails the send: nothing goes out, and nothing is waited for.
    std::uint8_t data[4] = {};
    EXPECT_EQ(b.link.WriteRegister(1, 16, 0x0000), -1);
    EXPECT_EQ(b.link.ReadRegisters(1, 16, 2, data, sizeof data), 0);
    EXPECT_EQ(b.link.WriteRegisters(1, 112, data, 4), -1);
    EXPECT_EQ(b.recordedPauses(), std::vector<int>{80});
    EXPECT_EQ(b.finish(), std::vector<Bytes>{hex("01 06 00 10 FF FF 89 BF")});
}

TEST(ModbusLink, AWriteOfANegativeOrOversizedLengthSendsNothing) {
    LinkOverWire b(Transport::Tcp, peers::FakeRegisters{});
    std::uint8_t data[256] = {};
    EXPECT_EQ(b.link.WriteRegisters(1, 112, data, -1), 0);
    EXPECT_EQ(b.link.WriteRegisters(1, 112, data, 250), 0);
    EXPECT_EQ(b.link.WriteRegisters(1, 112, nullptr, 8), 0);
    EXPECT_TRUE(b.recordedPauses().empty());
    EXPECT_TRUE(b.finish().empty());
}

TEST(ModbusLink, AReadOfAHugeCountKeepsItsReceiveInsideTheReplyBuffer) {
    // 2 * 65535 + 8 bytes asked of a 255-byte buffer would overrun it. The board answers
    // with 2000 bytes: a receive that stayed inside the buffer leaves most of them
    // unread, and the next request finds them.
    for (const bool slow : {false, true}) {
        LinkOverWire b(Transport::Tcp,
                       [](const Bytes&) { return ScriptedBoard::answer(Bytes(2000, 0x7F)); });
        std::uint8_t data[4] = {};
        EXPECT_EQ(slow ? b.link.ReadRegistersSlow(1, 0, 0xFFFF, data, sizeof data)
                       : b.link.ReadRegisters(1, 0, 0xFFFF, data, sizeof data),
                  0);
        EXPECT_EQ(Bytes(data, data + 4), Bytes(4, 0));
        EXPECT_EQ(b.link.WriteRegister(1, 16, 0), -1) << "the receive took more than 255 bytes";
    }
}

TEST(ModbusLink, TraceShowsBothDirectionsAndTheTimeSinceTheRequest) {
    LinkOverWire b(Transport::Tcp, peers::FakeRegisters{{{16, hex("00 80 00 00")}}, {}});
    b.link.setPause({}); // the real wait, so the elapsed time means something
    struct Line {
        std::string direction;
        Bytes bytes;
        double elapsedMs;
    };
    std::vector<Line> lines;
    b.link.setTrace([&](const char* direction, const std::uint8_t* data, std::size_t length) {
        lines.push_back({direction, Bytes(data, data + length), b.link.traceElapsed().count()});
    });
    std::uint8_t data[4] = {};
    ASSERT_EQ(b.link.ReadRegisters(1, 16, 2, data, sizeof data), 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].direction, "sent");
    EXPECT_EQ(lines[0].bytes, hex("01 03 00 10 00 02 C5 CE"));
    EXPECT_LT(lines[0].elapsedMs, 20);
    EXPECT_EQ(lines[1].direction, "received");
    EXPECT_EQ(lines[1].bytes, hex("01 03 04 00 80 00 00 FB DB"));
    EXPECT_GE(lines[1].elapsedMs, 80);
}

} // namespace
