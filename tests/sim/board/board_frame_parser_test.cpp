#include "sim/board/board_frame_parser.h"

#include "board_test_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace boardtest;
using sim::board::BoardFrameParser;
using Kind = BoardFrameParser::Item::Kind;
using Item = BoardFrameParser::Item;
using sim::board::TimePoint;
using namespace std::chrono_literals;

const TimePoint kStart{};

std::vector<Item> drain(BoardFrameParser& parser, TimePoint now) {
    std::vector<Item> items;
    while (auto item = parser.next(now)) {
        items.push_back(*item);
    }
    return items;
}

struct Expected {
    Kind kind;
    Bytes bytes;
};

// One of every frame the tool sends, in the order a session might send them.
std::vector<Expected> everyFrame() {
    return {
        {Kind::Modbus, sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})},
        {Kind::Modbus, sealed({0x01, 0x06, 0x00, 0x10, 0x80, 0x01})},
        {Kind::Modbus, clockFrame(0x01, {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00})},
        {Kind::Modbus, sealed({0x01, 0x50, 0x02, 0x01, 0x05})},
        {Kind::BlockRead, blockRead(5)},
        {Kind::BlockWrite, blockWrite(0, exampleRecord())},
        // What a standard master may ask, which the board refuses but must find: by the
        // function's own layout (fixed, or with a byte count), or for a function whose
        // requests tell nothing of their length, up to the next frame.
        {Kind::Modbus, sealed({0x01, 0x04, 0x00, 0x00, 0x00, 0x01})},
        {Kind::Modbus, sealed({0x01, 0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0xFF, 0x03})},
        {Kind::Modbus, sealed({0x01, 0x2B, 0x0E, 0x01, 0x00})},
        {Kind::Modbus, sealed({0x01, 0x41, 0x12, 0x34, 0x56})},
        // Slave 0x10 reading: byte 1 alone decides the length, not byte 0.
        {Kind::Modbus, sealed({0x10, 0x03, 0x00, 0x78, 0x00, 0x02})},
    };
}

void expectFrames(const std::vector<Item>& items, const std::vector<Expected>& expected) {
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(items[i].kind, expected[i].kind) << items[i].reason;
        EXPECT_EQ(items[i].bytes, expected[i].bytes);
    }
}

TEST(BoardFrameParser, FindsEveryFrameWhetherJoinedSplitOrByteByByte) {
    Bytes stream;
    for (const auto& e : everyFrame()) {
        stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
    }

    BoardFrameParser joined;
    joined.append(stream.data(), stream.size(), kStart);
    expectFrames(drain(joined, kStart), everyFrame());

    // A serial line: one byte per read, each a millisecond after the last.
    BoardFrameParser serial;
    std::vector<Item> items;
    TimePoint now = kStart;
    for (const std::uint8_t byte : stream) {
        now += 1ms;
        serial.append(&byte, 1, now);
        for (auto& item : drain(serial, now)) {
            items.push_back(std::move(item));
        }
    }
    expectFrames(items, everyFrame());

    // TCP segments cut at odd places.
    BoardFrameParser segments;
    items.clear();
    for (std::size_t at = 0; at < stream.size(); at += 5) {
        const std::size_t n = std::min<std::size_t>(5, stream.size() - at);
        segments.append(stream.data() + at, n, kStart);
        for (auto& item : drain(segments, kStart)) {
            items.push_back(std::move(item));
        }
    }
    expectFrames(items, everyFrame());
    EXPECT_EQ(segments.buffered(), 0u);
}

TEST(BoardFrameParser, SkipsWhatStartsNoFrameAndResyncsOnTheNext) {
    const Bytes good = sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x02});
    Bytes badCrc = good;
    badCrc[5] ^= 0x01;
    Bytes badTrailer = blockRead(1);
    badTrailer[69] = 0x00;
    Bytes badPad = blockRead(1);
    badPad[3] = 0x01;
    const struct {
        const char* name;
        Bytes garbage;
        std::string reason;
    } rows[] = {
        {"bad CRC", badCrc, "bad CRC"},
        {"function of no known layout, cut short", {0x01, 0x41}, "no function 0x41"},
        {"standard function the board lacks, bad CRC",
         [] {
             Bytes f = sealed({0x01, 0x04, 0x00, 0x00, 0x00, 0x01});
             f[7] ^= 0x01;
             return f;
         }(),
         "bad CRC"},
        {"block frame without its trailer", badTrailer, "trailer"},
        {"block header with a non-zero byte 3", {0xAA, 0x55, 0x01, 0x01}, "byte 3"},
        {"clock frame with a bad CRC",
         [] {
             Bytes f = clockFrame(1, {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00});
             f[12] ^= 0x80;
             return f;
         }(),
         "bad CRC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BoardFrameParser parser;
        const Bytes stream = join({row.garbage, good});
        parser.append(stream.data(), stream.size(), kStart);
        const auto items = drain(parser, kStart);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].kind, Kind::Skipped);
        EXPECT_EQ(items[0].bytes, row.garbage) << "skipped more or less than the garbage";
        EXPECT_NE(items[0].reason.find(row.reason), std::string::npos) << items[0].reason;
        EXPECT_EQ(items[1].kind, Kind::Modbus);
        EXPECT_EQ(items[1].bytes, good);
    }
}

TEST(BoardFrameParser, SilenceEndsAFrameThatNeverCompletes) {
    // A stray 0x01 before a request from slave 0x10 reads as "slave 1, function 0x10",
    // which wants 14 bytes; only 9 ever come. Silence must free the real request in time
    // for the tool's wait (80 ms at the least).
    const Bytes request = sealed({0x10, 0x03, 0x00, 0x10, 0x00, 0x02});
    const Bytes stream = join({{0x01}, request});
    BoardFrameParser parser;
    parser.append(stream.data(), stream.size(), kStart);
    EXPECT_TRUE(drain(parser, kStart + 10ms).empty()) << "gave up on a frame still arriving";
    ASSERT_TRUE(parser.silenceDeadline());
    EXPECT_EQ(*parser.silenceDeadline(), kStart + BoardFrameParser::kBurstGap);
    EXPECT_LT(BoardFrameParser::kBurstGap, 80ms);

    const auto items = drain(parser, *parser.silenceDeadline());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].bytes, Bytes{0x01});
    EXPECT_EQ(items[1].bytes, request);
    EXPECT_FALSE(parser.silenceDeadline()) << "nothing waits any more";

    // A half request left behind is dropped whole, and the next one is clean.
    BoardFrameParser cut;
    cut.append(request.data(), 4, kStart);
    const auto dropped = drain(cut, kStart + 1s);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].kind, Kind::Skipped);
    EXPECT_EQ(dropped[0].bytes.size(), 4u);
    cut.append(request.data(), request.size(), kStart + 2s);
    const auto next = drain(cut, kStart + 2s);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].bytes, request);

    // A request of a function whose layout says nothing of its length ends where its
    // sender falls silent, and is one when it ends in its own CRC.
    const Bytes userFunction = sealed({0x01, 0x41, 0x12, 0x34});
    BoardFrameParser alone;
    alone.append(userFunction.data(), userFunction.size(), kStart);
    EXPECT_TRUE(drain(alone, kStart + 10ms).empty()) << "took a request still arriving";
    const auto ended = drain(alone, kStart + BoardFrameParser::kBurstGap);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, Kind::Modbus);
    EXPECT_EQ(ended[0].bytes, userFunction);
}

TEST(BoardFrameParser, NoiseThatNeverPausesIsDroppedAsItComes) {
    // Neither a frame nor a pause in it: the parser must not keep it waiting for one.
    BoardFrameParser parser;
    const Bytes noise(4096, 0xFF);
    std::size_t dropped = 0;
    for (std::size_t at = 0; at < noise.size(); at += 512) {
        parser.append(noise.data() + at, 512, kStart);
        for (const auto& item : drain(parser, kStart)) {
            EXPECT_EQ(item.kind, Kind::Skipped);
            dropped += item.bytes.size();
        }
        EXPECT_LT(parser.buffered(), 256u) << "noise piles up waiting for a frame";
    }
    EXPECT_GT(dropped, noise.size() - 256);
}

} // namespace
