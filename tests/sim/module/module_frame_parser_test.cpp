/*
 * Checks ModuleFrameParser, which cuts a byte stream into items of three kinds: decoded requests,
 * intact frames refused for their content (Rejected), and bytes that start no frame (Skipped).
 * Bytes go in through append, and items come out one per next() call until it returns empty.
 * buffered() reports the bytes held back for a frame still arriving. The tests cover 0xCE-marked
 * frames, pulse frames sealed with a Modbus CRC, streams split or joined at any point, and garbage
 * ahead of a frame.
 */
#include "sim/module/module_frame_parser.h"

#include "common/crc16_modbus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::module::ModuleFrameParser;
using sim::module::ModuleRequest;
using Bytes = std::vector<std::uint8_t>;
using Kind = ModuleFrameParser::Item::Kind;

// next() returns empty once no whole item is left, so draining leaves only an incomplete tail
// buffered.
std::vector<ModuleFrameParser::Item> drain(ModuleFrameParser& parser) {
    std::vector<ModuleFrameParser::Item> items;
    while (auto item = parser.next()) {
        items.push_back(*item);
    }
    return items;
}

// Uses a fresh parser on each call, so no bytes carry over between rows.
std::vector<ModuleFrameParser::Item> feed(const Bytes& bytes) {
    ModuleFrameParser parser;
    parser.append(bytes.data(), bytes.size());
    return drain(parser);
}

struct WorkedFrame {
    const char* name;
    Bytes frame;
    ModuleRequest::Kind kind;
    std::uint8_t device;
    int channel;
    bool on;
    std::uint8_t keep;
};

TEST(ModuleFrameParser, DecodesEveryWorkedFrameFromTheDeviceSide) {
    const WorkedFrame rows[] = {
        {"ch1 on",
         {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01},
         ModuleRequest::Kind::SetChannel,
         1,
         0,
         true,
         0},
        {"ch3 off",
         {0x01, 0x50, 0xCE, 0x01, 0x03, 0x00, 0x02},
         ModuleRequest::Kind::SetChannel,
         1,
         2,
         false,
         0},
        {"ch16 on",
         {0x01, 0x50, 0xCE, 0x01, 0x10, 0x01, 0x10},
         ModuleRequest::Kind::SetChannel,
         1,
         15,
         true,
         0},
        {"all on",
         {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x01, 0xC8},
         ModuleRequest::Kind::SetAll,
         1,
         0,
         true,
         0},
        {"all off",
         {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x00, 0xC9},
         ModuleRequest::Kind::SetAll,
         1,
         0,
         false,
         0},
        {"read",
         {0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02},
         ModuleRequest::Kind::Read,
         1,
         0,
         false,
         0},
        // The check leaves the device byte out: device 2 keeps the same check byte.
        {"read, device 2",
         {0x02, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02},
         ModuleRequest::Kind::Read,
         2,
         0,
         false,
         0},
        // Pulse frames count channels from 0.
        {"pulse first 5 s",
         {0x01, 0x50, 0x00, 0x01, 0x05, 0xC9, 0x53},
         ModuleRequest::Kind::Pulse,
         1,
         0,
         false,
         5},
        {"pulse fourth 2 s",
         {0x01, 0x50, 0x03, 0x01, 0x02, 0x78, 0x91},
         ModuleRequest::Kind::Pulse,
         1,
         3,
         false,
         2},
    };
    // Exactly one item per row shows that each frame is consumed whole, with nothing left to
    // become a second item.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto items = feed(row.frame);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].kind, Kind::Request);
        const ModuleRequest& r = items[0].request;
        EXPECT_EQ(r.kind, row.kind);
        EXPECT_EQ(r.device, row.device);
        // Only the fields that matter for the kind are compared; the others keep whatever the
        // parser leaves in them.
        if (row.kind == ModuleRequest::Kind::SetChannel || row.kind == ModuleRequest::Kind::Pulse) {
            EXPECT_EQ(r.channel, row.channel);
        }
        if (row.kind == ModuleRequest::Kind::SetChannel ||
            row.kind == ModuleRequest::Kind::SetAll) {
            EXPECT_EQ(r.on, row.on);
        }
        if (row.kind == ModuleRequest::Kind::Pulse) {
            EXPECT_EQ(r.keepSeconds, row.keep);
        }
    }
}

struct BadFrame {
    const char* name;
    Bytes frame;
    Kind expected; // Rejected: intact frame refused whole; Skipped: no frame starts here
};

// Every bad frame is followed by a good one: the good one must still come through, so a
// bad frame can never wedge the connection it arrived on.
TEST(ModuleFrameParser, DropsBadFramesAndStillDecodesTheNextGoodOne) {
    const BadFrame rows[] = {
        {"xor check wrong", {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x00}, Kind::Skipped},
        {"pulse crc wrong", {0x01, 0x50, 0x00, 0x01, 0x05, 0xC9, 0x54}, Kind::Skipped},
        {"marker wrong", {0x01, 0x51, 0xCE, 0x01, 0x01, 0x01, 0x01}, Kind::Skipped},
        {"channel 0", {0x01, 0x50, 0xCE, 0x01, 0x00, 0x01, 0x00}, Kind::Rejected},
        {"channel 17", {0x01, 0x50, 0xCE, 0x01, 0x11, 0x01, 0x11}, Kind::Rejected},
        {"switch 199", {0x01, 0x50, 0xCE, 0x01, 0xC7, 0x01, 0xC7}, Kind::Rejected},
        {"status 2", {0x01, 0x50, 0xCE, 0x01, 0x01, 0x02, 0x02}, Kind::Rejected},
        {"command 3", {0x01, 0x50, 0xCE, 0x03, 0x01, 0x01, 0x03}, Kind::Rejected},
        {"command 0", {0x01, 0x50, 0xCE, 0x00, 0x01, 0x01, 0x00}, Kind::Rejected},
        {"read naming a channel", {0x01, 0x50, 0xCE, 0x02, 0x01, 0x00, 0x03}, Kind::Rejected},
        {"pulse index 16", {0x01, 0x50, 0x10, 0x01, 0x05, 0x00, 0x00}, Kind::Rejected},
        {"pulse action 2", {0x01, 0x50, 0x00, 0x02, 0x05, 0x00, 0x00}, Kind::Rejected},
    };
    const Bytes good = {0x07, 0x50, 0xCE, 0x01, 0x02, 0x01, 0x02};
    // Rows are copied so the pulse rows can be resealed below without touching the table.
    for (auto row : rows) {
        SCOPED_TRACE(row.name);
        // Pulse rows are those without 0xCE at byte 2. Their zero check bytes alone would make
        // them Skipped, so the CRC over the first five bytes is recomputed. The "pulse crc wrong"
        // row expects Skipped, so it is not resealed.
        if (row.frame[2] != 0xCE && row.expected == Kind::Rejected) {
            // Seal the pulse rows with a valid CRC, so only their content is wrong.
            common::storeCrc16Modbus(row.frame.data(), 5);
        }
        Bytes stream = row.frame;
        stream.insert(stream.end(), good.begin(), good.end());
        const auto items = feed(stream);
        // There are two items only: the bad frame yields a single item, refused or skipped, and
        // the good frame follows it.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].kind, row.expected);
        if (row.expected == Kind::Rejected) {
            // A rejected item carries exactly the frame's seven bytes and a non-empty reason.
            EXPECT_EQ(items[0].bytes, row.frame);
            EXPECT_FALSE(items[0].reason.empty());
        }
        ASSERT_EQ(items[1].kind, Kind::Request);
        EXPECT_EQ(items[1].bytes, good);
        // The good frame names switch 0x02, which the parser stores zero-based as 1.
        EXPECT_EQ(items[1].request.channel, 1);
    }
}

TEST(ModuleFrameParser, ReassemblesFramesThatTcpSplitOrCoalesced) {
    const Bytes stream = {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01, // ch1 on
                          0x01, 0x50, 0x03, 0x01, 0x02, 0x78, 0x91, // pulse fourth
                          0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02};
    // One-byte chunks cut each frame at every offset, 3- and 5-byte chunks cut across frame
    // borders, and the whole stream delivers all three frames in one append.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(chunk);
        ModuleFrameParser parser;
        std::vector<ModuleFrameParser::Item> items;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            parser.append(stream.data() + i, std::min(chunk, stream.size() - i));
            for (auto& item : drain(parser)) {
                items.push_back(item);
            }
        }
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].request.kind, ModuleRequest::Kind::SetChannel);
        EXPECT_EQ(items[1].request.kind, ModuleRequest::Kind::Pulse);
        EXPECT_EQ(items[2].request.kind, ModuleRequest::Kind::Read);
        // Nothing is left over once the last frame has come out.
        EXPECT_EQ(parser.buffered(), 0u);
    }
}

TEST(ModuleFrameParser, SkipsGarbageUpToAFrameThatArrivesLater) {
    ModuleFrameParser parser;
    const Bytes garbage = {0xFF, 0x00, 0x50, 0x13, 0x37};
    const Bytes frame = {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01};
    parser.append(garbage.data(), garbage.size());
    // Only the frame's first four bytes arrive before draining, so the parser must skip the
    // garbage yet keep those four bytes until the rest arrive.
    parser.append(frame.data(), 4);
    auto items = drain(parser);
    parser.append(frame.data() + 4, 3);
    for (auto& item : drain(parser)) {
        items.push_back(item);
    }

    // The frame's own first bytes must not be skipped while its tail is still on the way.
    Bytes skipped;
    for (const auto& item : items) {
        if (item.kind == Kind::Skipped) {
            skipped.insert(skipped.end(), item.bytes.begin(), item.bytes.end());
        }
    }
    // Skipped bytes may come in several items; together they must equal the garbage exactly, no
    // more and no less.
    EXPECT_EQ(skipped, garbage);
    ASSERT_EQ(items.back().kind, Kind::Request);
    EXPECT_EQ(items.back().bytes, frame);
    EXPECT_EQ(parser.buffered(), 0u);
}

} // namespace
