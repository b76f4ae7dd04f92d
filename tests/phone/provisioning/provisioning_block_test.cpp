// The one-key block and its checksum, the soft-AP datagrams, the query gate, the lossy
// UTF-8 text of received datagrams and the named thread: the provisioning core's pure
// parts.
#include "phone/provisioning/lossy_utf8.h"
#include "phone/provisioning/named_thread.h"
#include "phone/provisioning/provisioning_block.h"
#include "phone/provisioning/soft_ap_datagrams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace provisioning;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Copies each char of the text as one byte, so UTF-8 text turns into its encoded bytes and
// expected blocks can be written as string literals.
TEST(ProvisioningBlock, WorkedBlockAndItsDatagramLengths) {
    // With a one-byte SSID and an empty password the block is 15 bytes, so kBlockOverhead is 14
    // here. passLengths gives 20 lengths, five more than the block has bytes.
    const auto block = buildProvisioningBlock("A", "", "192.168.1.5");
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, (Bytes{0x41, 0x10, 0x10, 0x11, 0x11, 0xC0, 0xA8, 0x01, 0x05, 0x12, 0x12, 0x00,
                             0x2D, 0x13, 0x13}));
    // The checksum covers the 11 bytes before it. Its value 0x2D00 is stored low byte first in the
    // block, as 0x00 and then 0x2D.
    EXPECT_EQ(blockChecksum(block->data(), 11), 0x2D00);
    EXPECT_EQ(passLengths(*block),
              (std::vector<std::size_t>{10,  19,  28, 37, 10, 75, 26, 26, 27, 27,
                                        202, 178, 11, 15, 28, 28, 10, 55, 29, 29}));
    // Only the last length is checked, for a block holding the single byte 0xFF.
    EXPECT_EQ(passLengths(Bytes{0xFF}).back(), 265u);
}

TEST(ProvisioningBlock, ChecksumOverEvenAndOddCounts) {
    struct Case {
        Bytes data;
        std::uint16_t checksum;
    };
    // Each pair of bytes is read as a little-endian word: {0x34, 0x12} is 0x1234. The last case
    // shows the words are combined by XOR and not added: 0x0001 ^ 0x0001 is 0, whose complement is
    // 0xFFFF, where a sum would give ~0x0002. An empty range complements 0, and an odd count takes
    // its last byte as a low byte.
    const Case cases[] = {
        {{}, 0xFFFF},
        {{0x34, 0x12}, static_cast<std::uint16_t>(~0x1234)},
        {{0x34, 0x12, 0x01}, static_cast<std::uint16_t>(~(0x1234 ^ 0x0001))},
        {{0x01, 0x00, 0x01, 0x00}, 0xFFFF},
    };
    for (const Case& c : cases) {
        // The size is streamed into the failure message so a failing case can be told apart from
        // the others.
        EXPECT_EQ(blockChecksum(c.data.data(), c.data.size()), c.checksum) << c.data.size();
    }
}

TEST(ProvisioningBlock, PasswordIsTrimmedAndItsChecksumFollows) {
    // Leading and trailing spaces, tabs, CR and LF are cut while the inner space stays, so the
    // password counts as five bytes.
    const auto block = buildProvisioningBlock("Home", " \t pa ss\r\n", "10.0.0.7");
    ASSERT_TRUE(block);
    const Bytes body = bytesOf("Home\x10\x10pa ss\x11\x11");
    ASSERT_GE(block->size(), body.size());
    EXPECT_EQ(Bytes(block->begin(), block->begin() + body.size()), body);
    EXPECT_EQ(block->size(), 4 + 5 + kBlockOverhead);
    // The checksum is taken over everything except the last four bytes, and the next two checks
    // read it back from the block low byte first.
    const std::uint16_t checksum = blockChecksum(block->data(), block->size() - 4);
    EXPECT_EQ((*block)[block->size() - 4], checksum & 0xFF);
    EXPECT_EQ((*block)[block->size() - 3], checksum >> 8);
    // A password made only of whitespace trims to empty.
    EXPECT_EQ(trimmedPassword("\n\n"), "");
}

TEST(ProvisioningBlock, RefusesWhatTheModuleCannotTake) {
    const std::string ssid60(60, 's');
    struct Case {
        std::string ssid;
        std::string password;
        std::string address;
        bool built;
        std::string refusal;
    };
    // SSID plus trimmed password may total 114 bytes, and one byte more is refused with
    // kTooLongText. The padded case shows the count is taken after trimming. Non-ASCII text in
    // either field and an address without four parts are each refused with their own text.
    const Case cases[] = {
        {ssid60, std::string(54, 'p'), "10.0.0.7", true, ""},               // 114: the limit
        {ssid60, std::string(55, 'p'), "10.0.0.7", false, kTooLongText},    // 115: overrun
        {ssid60, "  " + std::string(54, 'p') + "  ", "10.0.0.7", true, ""}, // counted trimmed
        {"Café", "x", "10.0.0.7", false, kNotAsciiText},
        {"Home", "密码", "10.0.0.7", false, kNotAsciiText},
        {"", "", "10.0.0.7", true, ""}, // an empty SSID still goes: the block opens with 10 10
        {"Home", "x", "", false, kNoAddressText},
        {"Home", "x", "10.0.0", false, kNoAddressText},
    };
    for (const Case& c : cases) {
        std::string refusal;
        const auto block = buildProvisioningBlock(c.ssid, c.password, c.address, &refusal);
        EXPECT_EQ(block.has_value(), c.built) << c.ssid << "/" << c.password;
        EXPECT_EQ(refusal, c.refusal) << c.ssid << "/" << c.password;
        if (block) {
            // Every block that is built stays within kBlockCapacity.
            EXPECT_LE(block->size(), kBlockCapacity);
        }
    }
}

TEST(ProvisioningBlock, AcknowledgementIsExactlyThirteenBytes) {
    // Only the six bytes at offsets 3 to 8 matter. The 0xEE filler is ignored, and the six bytes
    // come back as lower-case hex with no separators.
    Bytes ack(13, 0xEE);
    const Bytes mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::copy(mac.begin(), mac.end(), ack.begin() + 3);
    EXPECT_EQ(acknowledgementMac(ack.data(), ack.size()), "001a2b3c4d5e");
    ack.push_back(0);
    // The same buffer given a length of 12 or 14 is refused, so the length alone decides.
    EXPECT_FALSE(acknowledgementMac(ack.data(), 12));
    EXPECT_FALSE(acknowledgementMac(ack.data(), 14));
}

TEST(SoftApDatagrams, FixedDatagramsAndTheConfigurationCommand) {
    EXPECT_EQ(setUpProbeDatagram(), (Bytes{0x50, 0xEC, 0xA5}));
    EXPECT_EQ(queryDatagram(), bytesOf("AT@"));
    EXPECT_EQ(readProbeDatagram(), (Bytes{0x50, 0x53, 0x54, 0x55}));

    const Bytes command = configurationCommand("HomeNet", "12345678");
    EXPECT_EQ(command, bytesOf("AT$nt=1;;ssid=HomeNet;;et=4;;pass=12345678;;rb=1;"));
    // 49 bytes: each field ends in ';;' and the command ends in a single ';'.
    EXPECT_EQ(command.size(), 49u);
    // Exactly as typed: no trimming, no escaping, UTF-8 as it is.
    EXPECT_EQ(configurationCommand(" 家 ", "a;;b"),
              bytesOf("AT$nt=1;;ssid= 家 ;;et=4;;pass=a;;b;;rb=1;"));
}

TEST(SoftApDatagrams, AtMostOneQueryPerModulePerProbe) {
    QueryGate gate;
    // shouldQuery answers false for every MAC until the first probeSent.
    EXPECT_FALSE(gate.shouldQuery("001a2b3c4d5e")); // no probe yet: only logged
    gate.probeSent();
    EXPECT_TRUE(gate.shouldQuery("001a2b3c4d5e"));
    // A module answering "AT@" with another discovery reply gets no second query.
    EXPECT_FALSE(gate.shouldQuery("001a2b3c4d5e"));
    // The gate keeps track of each MAC separately, so a different module still gets its query.
    EXPECT_TRUE(gate.shouldQuery("02414d505258"));
    gate.probeSent();
    // A new probe clears what was recorded, so the first module may be queried once more.
    EXPECT_TRUE(gate.shouldQuery("001a2b3c4d5e"));
}

TEST(LossyUtf8, KeepsValidTextAndReplacesEveryBadByte) {
    // U+FFFD, the replacement character, written as its three UTF-8 bytes.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        Bytes data;
        std::string text;
    };
    // Valid text, including a 0x00 byte, is kept as it is. Every byte of a bad sequence gets its
    // own replacement, so a sequence that is cut short, overlong, a surrogate or above the Unicode
    // range yields as many replacements as it has bytes.
    const Case cases[] = {
        {bytesOf("AT@ 返回"), "AT@ 返回"},
        {{0x50, 0xEB, 0xA5, 0x00}, "P" + replacement + replacement + std::string(1, '\0')},
        {{0xE8, 0xBF}, replacement + replacement},                     // cut short
        {{0xC0, 0x80}, replacement + replacement},                     // overlong
        {{0xED, 0xA0, 0x80}, replacement + replacement + replacement}, // surrogate
        {{0xF4, 0x90, 0x80, 0x80}, replacement + replacement + replacement + replacement},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lossyUtf8(c.data.data(), c.data.size()), c.text);
    }
    // A null pointer with a zero length reads as empty text.
    EXPECT_EQ(lossyUtf8(nullptr, 0), "");
}

TEST(NamedThread, KeepsTheFullNameAndGivesTheSystemWhatFits) {
    // systemName keeps the first 15 bytes: "sendDiscoverPac" is exactly the first 15 of the full
    // name.
    EXPECT_EQ(NamedThread::systemName("sendDiscoverPacket thread"), "sendDiscoverPac");
    EXPECT_EQ(NamedThread::systemName("short"), "short");
    // Never cut inside a character: "配" is three bytes and would straddle byte 15.
    EXPECT_EQ(NamedThread::systemName("abcdefghijklm配置"), "abcdefghijklm");

    std::string seen;
    {
        // The body runs on the new thread and records the name the system reports for it. Leaving
        // the block joins the thread, so seen is written before it is read.
        NamedThread thread("sendDiscoverPacket thread",
                           [&seen] { seen = NamedThread::currentSystemName(); });
        EXPECT_EQ(thread.name(), "sendDiscoverPacket thread");
    } // joins
    EXPECT_EQ(seen, "sendDiscoverPac");
}

} // namespace
