/*
 * Checks the relay byte formats. switchProtocal builds the seven-byte read/write and pulse command
 * frames and appends CRCs. relay::buildRelayEnvelope wraps a frame with a header, the module MAC,
 * zero padding and a length byte. relay also parses MAC text, builds the discovery probe and
 * recognises discovery and status replies. Bytes are compared as the upper-case, space-separated
 * text that common::toHex gives, so each expected value reads as the frame itself.
 */
#include "phone/protocol/relay_frames.h"
#include "phone/protocol/switch_protocal.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const std::uint8_t* data, std::size_t n) {
    return common::toHex(data, n);
}

struct WorkedFrame {
    const char* what;
    bool pulse;
    long device, a, b, c; // read/write: command, switchId, status; pulse: action, switchId, keep
    const char* bytes;
};

// The frames the module documentation works through, plus the cases where the two
// builders are easy to confuse.
const WorkedFrame kWorkedFrames[] = {
    {"channel 1 on", false, 1, 1, 1, 1, "01 50 CE 01 01 01 01"},
    {"channel 3 off", false, 1, 1, 3, 0, "01 50 CE 01 03 00 02"},
    {"channel 3 on", false, 1, 1, 3, 1, "01 50 CE 01 03 01 03"},
    {"all on", false, 1, 1, 200, 1, "01 50 CE 01 C8 01 C8"},
    {"all off", false, 1, 1, 200, 0, "01 50 CE 01 C8 00 C9"},
    {"read states", false, 1, 2, 0, 0, "01 50 CE 02 00 00 02"},
    {"check ignores device", false, 2, 1, 1, 1, "02 50 CE 01 01 01 01"},
    {"device 256 wraps to 0", false, 256, 1, 1, 1, "00 50 CE 01 01 01 01"},
    {"pulse first channel 5 s", true, 1, 1, 0, 5, "01 50 00 01 05 C9 53"},
    {"pulse fourth channel 2 s", true, 1, 1, 3, 2, "01 50 03 01 02 78 91"},
};

// Read/write rows count channels from 1 and pulse rows from 0. Device 2 changes only byte 0, and
// device 256 keeps its low 8 bits, which are 0.
TEST(SwitchProtocal, BuildsEveryWorkedFrame) {
    for (const auto& f : kWorkedFrames) {
        std::uint8_t buf[relay::kCommandFrameLength] = {};
        if (f.pulse) {
            switchProtocal::createPulseReq(buf, f.device, f.a, f.b, f.c);
        } else {
            switchProtocal::createReadWriteReq(buf, f.device, f.a, f.b, f.c);
        }
        EXPECT_EQ(hex(buf, sizeof buf), f.bytes) << f.what;
    }
}

TEST(SwitchProtocal, PulseKeepTimeIsSentAsLow8Bits) {
    std::uint8_t buf[relay::kCommandFrameLength] = {};
    // A keep time of 300 does not fit a byte: 300 - 256 = 44 = 0x2C, which lands in byte 4.
    switchProtocal::createPulseReq(buf, 1, 1, 0, 300);
    EXPECT_EQ(buf[4], 0x2C);
}

TEST(SwitchProtocal, AppendCrc16OverNothingStoresFFFFAtStart) {
    // Zero and negative lengths both cover no bytes, so the CRC keeps its start value, written as
    // FF FF at the start; bytes 2 and 3 stay as they were.
    for (int n : {0, -3}) {
        std::uint8_t buf[4] = {0x11, 0x22, 0x33, 0x44};
        switchProtocal::appendCrc16(buf, n);
        EXPECT_EQ(hex(buf, 4), "FF FF 33 44") << n;
    }
    std::uint8_t digits[11];
    std::memcpy(digits, "123456789", 9);
    // Over the nine ASCII digits, the two CRC bytes land right after the input, at offsets 9 and
    // 10.
    switchProtocal::appendCrc16(digits, 9);
    EXPECT_EQ(hex(digits + 9, 2), "37 4B");
}

TEST(RelayEnvelope, CarriesHeaderMacFrameAndLength) {
    const auto mac = relay::macFromText("a0B1c2d3e4f5");
    ASSERT_TRUE(mac);
    std::uint8_t frame[relay::kCommandFrameLength];
    switchProtocal::createReadWriteReq(frame, 1, 1, 3, 1);
    const relay::Envelope env = relay::buildRelayEnvelope(*mac, frame, sizeof frame);

    // Layout: a 4-byte header, the 6-byte MAC parsed from mixed-case text, then the 7-byte frame
    // at offset 10; zeros run through byte 264, and byte 265 holds the frame length.
    EXPECT_EQ(hex(env.data(), 10), "51 A1 01 00 A0 B1 C2 D3 E4 F5");
    EXPECT_EQ(hex(env.data() + 10, 7), "01 50 CE 01 03 01 03");
    for (std::size_t i = 17; i < 265; ++i) {
        ASSERT_EQ(env[i], 0) << "byte " << i;
    }
    EXPECT_EQ(env[265], 7);
    std::uint32_t head = 0;
    std::memcpy(&head, env.data(), 4); // little-endian machines read the header as 106833
    EXPECT_EQ(head, 106833u);
}

TEST(MacText, ParsesTwelveHexDigitsOnlyAndPrintsLowerCase) {
    const auto mac = relay::macFromText("A0b1C2d3E4f5");
    ASSERT_TRUE(mac);
    EXPECT_EQ(relay::macToText(mac->data()), "a0b1c2d3e4f5");
    // Rejected: empty text, 11 and 13 digits, separators, a non-hex g, and an embedded space.
    for (const char* bad :
         {"", "a0b1c2d3e4f", "a0b1c2d3e4f5a", "a0:b1:c2:d3", "g0b1c2d3e4f5", "a0b1c2d3e4 5"}) {
        EXPECT_FALSE(relay::macFromText(bad)) << '"' << bad << '"';
    }
}

TEST(DiscoveryProbe, CarriesTheAddressReversedBetweenFixedBytes) {
    const auto probe = relay::buildDiscoveryProbe("192.168.4.23");
    ASSERT_TRUE(probe);
    EXPECT_EQ(hex(probe->data(), probe->size()), "50 EC A5 17 04 A8 C0 17 70");
    // Parts count by their integer value, low 8 bits, as the phone platform reads them.
    const auto odd = relay::buildDiscoveryProbe("10.0.0.300");
    ASSERT_TRUE(odd);
    // Byte 3 holds the first reversed part: 300 & 0xFF = 44 = 0x2C.
    EXPECT_EQ((*odd)[3], 0x2C);
    for (const char* bad : {"", "10.0.0", "10.0.0.1.5", "fe80::1"}) {
        EXPECT_FALSE(relay::buildDiscoveryProbe(bad)) << bad;
    }
}

TEST(Replies, AreRecognisedByTheirMarkerBytesAndLength) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool discovery, udpStatus;
    };
    // Discovery needs EB A5 at bytes 1 and 2 and at least nine bytes, whatever byte 0 is; a UDP
    // status reply needs 50 CE there and at least five bytes.
    const Case cases[] = {
        {"discovery reply", {0x00, 0xEB, 0xA5, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}, true, false},
        {"discovery reply, extra bytes", {0x50, 0xEB, 0xA5, 1, 2, 3, 4, 5, 6, 7, 8}, true, false},
        {"discovery reply too short", {0x00, 0xEB, 0xA5, 1, 2, 3, 4, 5}, false, false},
        {"EB without A5", {0x00, 0xEB, 0xA4, 1, 2, 3, 4, 5, 6}, false, false},
        {"status reply", {0x01, 0x50, 0xCE, 0x05, 0x00}, false, true},
        {"status reply too short", {0x01, 0x50, 0xCE, 0x05}, false, false},
        {"status without 0x50", {0x01, 0x51, 0xCE, 0x05, 0x00}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relay::isDiscoveryReply(c.bytes.data(), c.bytes.size()), c.discovery) << c.what;
        EXPECT_EQ(relay::isUdpStatusReply(c.bytes.data(), c.bytes.size()), c.udpStatus) << c.what;
    }
    const std::uint8_t reply[] = {0x00, 0xEB, 0xA5, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    EXPECT_EQ(relay::discoveryReplyMac(reply, sizeof reply), "a0b1c2d3e4f5");
}

TEST(Replies, TcpPathLooksAtByteTwoOnlyAndMasksMapToChannels) {
    // A 3-byte read into a zeroed buffer still counts and reports every channel off.
    std::uint8_t buf[10] = {0x01, 0x00, 0xCE};
    EXPECT_TRUE(relay::isTcpStatusReply(buf));
    for (std::size_t i = 0; i < relay::kChannelCount; ++i) {
        EXPECT_FALSE(relay::statusChannelOn(buf, i));
    }
    const std::uint8_t reply[] = {0x01, 0x50, 0xCE, 0x05, 0x81};
    std::string on;
    for (std::size_t i = 0; i < relay::kChannelCount; ++i) {
        on += relay::statusChannelOn(reply, i) ? '1' : '0';
    }
    // Byte 3 = 0x05 sets bits 0 and 2, giving channels 0 and 2; byte 4 = 0x81 sets bits 0 and 7,
    // giving channels 8 and 15. Index 16 is past the last channel.
    EXPECT_EQ(on, "1010000010000001");
    EXPECT_FALSE(relay::statusChannelOn(reply, 16));
}

} // namespace
