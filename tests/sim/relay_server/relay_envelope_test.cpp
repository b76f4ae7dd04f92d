/*
 * Checks RelayEnvelope::parse on datagrams built by hand, in a fixed 266-byte layout of header,
 * MAC, frame area and a trailing length byte. A good envelope yields the MAC and exactly as many
 * frame bytes as the length byte names. Each malformed variant is refused, and parse must fill in
 * a non-empty reason.
 */
#include "sim/relay_server/relay_envelope.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::relay::RelayEnvelope;
using Bytes = std::vector<std::uint8_t>;

// Header bytes 0 to 3, then the MAC a0b1c2d3e4f5 at bytes 4 to 9; the frame starts at offset 10
// and its length goes in byte 265.
Bytes envelope(const Bytes& frame) {
    Bytes e(RelayEnvelope::kLength, 0);
    const Bytes head = {0x51, 0xA1, 0x01, 0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    std::copy(head.begin(), head.end(), e.begin());
    std::copy(frame.begin(), frame.end(), e.begin() + 10);
    e[265] = static_cast<std::uint8_t>(frame.size());
    return e;
}

TEST(RelayEnvelope, YieldsTheMacAndExactlyTheFrameTheLengthByteNames) {
    const Bytes frame = {0x01, 0x50, 0xCE, 0x01, 0x03, 0x01, 0x03};
    Bytes e = envelope(frame);
    e[17] = 0xEE; // past the frame: must not be forwarded
    std::string reason;
    // The 7-byte frame fills bytes 10 to 16, so the 0xEE at byte 17 lies outside it and must not
    // appear in parsed->frame.
    const auto parsed = RelayEnvelope::parse(e.data(), e.size(), reason);
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(parsed->mac.toString(), "a0b1c2d3e4f5");
    EXPECT_EQ(parsed->frame, frame);

    // A frame of exactly the maximum length must still parse, so the limit includes
    // kMaxFrameLength itself.
    const Bytes longest(RelayEnvelope::kMaxFrameLength, 0x5A);
    const auto biggest = envelope(longest);
    const auto parsedLongest = RelayEnvelope::parse(biggest.data(), biggest.size(), reason);
    ASSERT_TRUE(parsedLongest) << reason;
    EXPECT_EQ(parsedLongest->frame, longest);
}

TEST(RelayEnvelope, RefusesMalformedDatagramsWithAReason) {
    const Bytes frame = {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01};
    const Bytes good = envelope(frame);
    const struct {
        const char* name;
        std::size_t offset; // byte to overwrite, or npos to resize instead
        std::uint8_t value;
        std::size_t size;
    } rows[] = {
        {"one byte short", std::string::npos, 0, 265},
        {"one byte long", std::string::npos, 0, 267},
        {"empty", std::string::npos, 0, 0},
        {"header byte 0", 0, 0x50, 266},
        {"header byte 1", 1, 0xA2, 266},
        {"header byte 2", 2, 0x02, 266},
        {"header byte 3", 3, 0x01, 266},
        {"frame length 0", 265, 0, 266},
        {"frame length 249", 265, 249, 266},
        {"frame length 255", 265, 255, 266},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy, so each row breaks only the one thing it names.
        Bytes bad = good;
        if (row.offset == std::string::npos) {
            bad.resize(row.size);
        } else {
            bad[row.offset] = row.value;
        }
        std::string reason;
        EXPECT_FALSE(RelayEnvelope::parse(bad.data(), bad.size(), reason));
        EXPECT_FALSE(reason.empty());
    }
}

} // namespace
