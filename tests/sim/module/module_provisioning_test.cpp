// The module's side of being set up: the one-key block read back from datagram lengths
// (in step after a preamble, out of step on noise, the check), the acknowledgement, the
// soft-AP datagrams, the set-up fault modes and their options.
#include "sim/module/module_options.h"
#include "sim/module/module_provisioning.h"
#include "sim/module/provisioning_fault.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace sim::module;
using Bytes = std::vector<std::uint8_t>;
using Kind = OneKeyDecoder::Result::Kind;

// "A", no password, phone 192.168.1.5: the firmware's own worked block.
const Bytes kWorkedBlock = {0x41, 0x10, 0x10, 0x11, 0x11, 0xC0, 0xA8, 0x01,
                            0x05, 0x12, 0x12, 0x00, 0x2D, 0x13, 0x13};
// Lengths sent before each block; the decoder starts reading a block only after seeing this run.
const std::vector<std::size_t> kPreamble = {10, 19, 28, 37, 10};

// Each block byte b travels as the length of one datagram, b + 10, so 0x41 is sent as a 75-byte
// datagram.
std::vector<std::size_t> lengthsOf(const Bytes& block) {
    std::vector<std::size_t> lengths;
    for (std::uint8_t b : block) {
        lengths.push_back(b + 10u);
    }
    return lengths;
}

// Every result the lengths produce that is not Nothing.
std::vector<OneKeyDecoder::Result> feedAll(OneKeyDecoder& decoder,
                                           const std::vector<std::size_t>& lengths) {
    std::vector<OneKeyDecoder::Result> results;
    for (std::size_t length : lengths) {
        auto result = decoder.feed(length);
        if (result.kind != Kind::Nothing) {
            results.push_back(std::move(result));
        }
    }
    return results;
}

// Joins length runs: the left side is taken by value and returned with the right side appended.
std::vector<std::size_t> operator+(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OneKeyDecoder, ReadsTheWorkedBlockFromLengths) {
    OneKeyDecoder decoder;
    // The check over the first 11 bytes is 0x2D00. The block holds it at bytes 11 and 12 as 0x00
    // then 0x2D, low byte first. raw is the block exactly as read.
    const auto results = feedAll(decoder, kPreamble + lengthsOf(kWorkedBlock));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, Kind::Block);
    EXPECT_EQ(results[0].block.ssid, "A");
    EXPECT_EQ(results[0].block.password, "");
    EXPECT_EQ(results[0].block.phoneText(), "192.168.1.5");
    EXPECT_EQ(results[0].block.check, 0x2D00);
    EXPECT_EQ(results[0].raw, kWorkedBlock);
    EXPECT_EQ(oneKeyCheck(kWorkedBlock.data(), 11), 0x2D00);
}

TEST(OneKeyDecoder, FallsInStepOnlyAtAPreamble) {
    const auto block = lengthsOf(kWorkedBlock);
    // The block from its seventh byte on, as a decoder joining mid-pass would hear it.
    const std::vector<std::size_t> tail(block.begin() + 6, block.end());
    struct Case {
        const char* what;
        std::vector<std::size_t> lengths;
        std::size_t blocks;
    };
    // A length under 10, like the 2 in the fifth case, maps to no byte, since bytes are sent as 10
    // and up. It breaks the block even though the rest of the block follows.
    const Case cases[] = {
        {"joined mid-pass: the tail alone is no block", tail, 0},
        {"tail, then a whole pass", tail + kPreamble + block, 1},
        {"noise lengths, then a whole pass",
         std::vector<std::size_t>{3, 400, 9} + kPreamble + block, 1},
        {"a preamble restarts a block cut short",
         kPreamble + std::vector<std::size_t>(block.begin(), block.begin() + 5) + kPreamble + block,
         1},
        {"a datagram that carries no byte breaks the block",
         kPreamble + std::vector<std::size_t>(block.begin(), block.begin() + 5) +
             std::vector<std::size_t>{2} + std::vector<std::size_t>(block.begin() + 5, block.end()),
         0},
        {"two passes, two blocks", kPreamble + block + kPreamble + block, 2},
    };
    // A fresh decoder is used for each case, so no state carries over. Only Block results are
    // counted, and others such as BadCheck are ignored.
    for (const Case& c : cases) {
        OneKeyDecoder decoder;
        const auto results = feedAll(decoder, c.lengths);
        std::size_t blocks = 0;
        for (const auto& r : results) {
            blocks += r.kind == Kind::Block ? 1 : 0;
        }
        EXPECT_EQ(blocks, c.blocks) << c.what;
    }
}

TEST(OneKeyDecoder, TextsWithSpacesAndAWrongCheck) {
    // The layout is SSID, 0x10 0x10, password, 0x11 0x11, the four address octets, then 0x12 0x12.
    // The check and the closing 0x13 0x13 are added below.
    Bytes block = {'M', 'y',  ' ',  'N', 'e', 't', 0x10, 0x10, 'p', ' ',
                   'w', 0x11, 0x11, 10,  0,   0,   7,    0x12, 0x12};
    // The check covers all 19 bytes before it and is appended low byte first, as in the worked
    // block.
    const std::uint16_t check = oneKeyCheck(block.data(), block.size());
    block.push_back(static_cast<std::uint8_t>(check & 0xFF));
    block.push_back(static_cast<std::uint8_t>(check >> 8));
    block.push_back(0x13);
    block.push_back(0x13);

    OneKeyDecoder decoder;
    auto results = feedAll(decoder, kPreamble + lengthsOf(block));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, Kind::Block);
    EXPECT_EQ(results[0].block.ssid, "My Net");
    EXPECT_EQ(results[0].block.password, "p w");
    EXPECT_EQ(results[0].block.phoneText(), "10.0.0.7");

    // Index 9 is the space in the password. The decoder is reused, so it must also be ready for a
    // second pass after a finished block.
    block[9] = 'W'; // one byte garbled on the way: the check no longer fits
    results = feedAll(decoder, kPreamble + lengthsOf(block));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, Kind::BadCheck);
    // A bad check still hands back the raw bytes as received, garbled byte included.
    EXPECT_EQ(results[0].raw, block);
}

TEST(OneKeyAck, CarriesTheMacAtThreeToEightInEveryLength) {
    const auto mac = *sim::MacAddress::parse("001a2b3c4d5e");
    // 12, 13 and 14 bytes are the short, normal and long acknowledgement lengths that the
    // provisioning fault modes select.
    for (std::size_t length : {12u, 13u, 14u}) {
        const Bytes ack = buildOneKeyAck(mac, htonl(0x0A4D0002), length);
        ASSERT_EQ(ack.size(), length);
        EXPECT_EQ(Bytes(ack.begin() + 3, ack.begin() + 9),
                  (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
        // htonl(0x0A4D0002) is 10.77.0.2. Index 9 holds its first octet and index 11 its third,
        // and both are present even in a 12-byte ack.
        EXPECT_EQ(ack[9], 10);
        EXPECT_EQ(ack[11], 0);
    }
}

TEST(SoftApDatagram, TellsTheSetUpDatagramsApart) {
    using K = SoftApDatagram::Kind;
    struct Case {
        std::string bytes;
        K kind;
        std::string ssid;
        std::string password;
    };
    // The set-up probe must be exactly three bytes, and a query exactly AT@. In a configuration
    // the password runs up to the final ;;rb=1;, so it may contain ;;, and fields may be empty. A
    // missing et field or a missing tail makes the datagram BadConfiguration.
    const Case cases[] = {
        {"\x50\xEC\xA5", K::SetUpProbe, "", ""},
        {"\x50\xEC", K::Other, "", ""},
        {"AT@", K::Query, "", ""},
        {"AT@x", K::Other, "", ""},
        {"AT$nt=1;;ssid=HomeNet;;et=4;;pass=12345678;;rb=1;", K::Configuration, "HomeNet",
         "12345678"},
        {"AT$nt=1;;ssid= 家 ;;et=4;;pass=a;;b;;rb=1;", K::Configuration, " 家 ", "a;;b"},
        {"AT$nt=1;;ssid=;;et=4;;pass=;;rb=1;", K::Configuration, "", ""},
        {"AT$nt=1;;ssid=HomeNet;;pass=x;;rb=1;", K::BadConfiguration, "", ""},
        {"AT$nt=1;;ssid=HomeNet;;et=4;;pass=x", K::BadConfiguration, "", ""},
        {"PSTU", K::Other, "", ""},
    };
    for (const Case& c : cases) {
        const auto d =
            classifySoftAp(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(d.kind, c.kind) << c.bytes;
        EXPECT_EQ(d.ssid, c.ssid) << c.bytes;
        EXPECT_EQ(d.password, c.password) << c.bytes;
    }
    // printable keeps printable ASCII and writes other bytes, and the backslash, as lowercase \x
    // escapes.
    EXPECT_EQ(printable(std::string("ok\x01\xE5\\", 5)), "ok\\x01\\xe5\\x5c");
}

TEST(ProvisioningFault, ParsesEveryModeAndRefusesTheRest) {
    using M = ProvisioningFault::Mode;
    struct Case {
        const char* text;
        bool valid;
        M mode;
        bool acks;
        std::size_t length;
        long delayMs;
        bool reports;
    };
    // late-ack waits 2000 ms unless given a value. early-report has a 500 ms delay and no report
    // after the ack, and no-ack neither acknowledges nor reports.
    const Case cases[] = {
        {"none", true, M::None, true, 13, 0, true},
        {"no-ack", true, M::NoAck, false, 13, 0, false},
        {"short-ack", true, M::ShortAck, true, 12, 0, true},
        {"long-ack", true, M::LongAck, true, 14, 0, true},
        {"late-ack", true, M::LateAck, true, 13, 2000, true},
        {"late-ack:300", true, M::LateAck, true, 13, 300, true},
        {"early-report", true, M::EarlyReport, true, 13, 500, false},
        {"late-ack:-1", false, M::None, true, 0, 0, false},
        {"no-ack:5", false, M::None, true, 0, 0, false},
        {"slow", false, M::None, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        const auto fault = ProvisioningFault::parse(c.text);
        ASSERT_EQ(fault.has_value(), c.valid) << c.text;
        if (!fault) {
            continue;
        }
        EXPECT_EQ(fault->mode(), c.mode) << c.text;
        EXPECT_EQ(fault->acknowledges(), c.acks) << c.text;
        EXPECT_EQ(fault->ackLength(), c.length) << c.text;
        EXPECT_EQ(fault->ackDelay().count(), c.delayMs) << c.text;
        EXPECT_EQ(fault->reportsAfterAck(), c.reports) << c.text;
        // toString output must parse back to the same mode.
        EXPECT_EQ(ProvisioningFault::parse(fault->toString())->mode(), c.mode) << c.text;
    }
}

TEST(ModuleOptions, SetUpOptions) {
    auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "ampryx-module-sim");
        return ModuleOptions::parse(static_cast<int>(args.size()), args.data());
    };
    auto plain = parse({});
    EXPECT_FALSE(plain.options.oneKeyPort) << "a module on the network does not listen on 6001";
    EXPECT_FALSE(plain.options.softAp);

    // --one-key alone sets the port to 6001, and --read-port 0 is accepted, as --one-key-port 0 is
    // below.
    auto parsed =
        parse({"--one-key", "--joined-address", "10.77.0.2", "--provision-fault", "late-ack:100",
               "--soft-ap", "--read-port", "0", "--query-reply", "text:OK AT"});
    ASSERT_EQ(parsed.outcome, sim::CommandLineOutcome::Run) << parsed.error;
    const ModuleOptions& o = parsed.options;
    EXPECT_EQ(o.oneKeyPort, 6001);
    // The joined address is stored in network byte order; 0x0A4D0002 is 10.77.0.2.
    EXPECT_EQ(o.joinedAddress, htonl(0x0A4D0002));
    EXPECT_EQ(o.provisioningFault.toString(), "late-ack:100");
    EXPECT_TRUE(o.softAp);
    EXPECT_EQ(o.readProbePort, 0);
    EXPECT_EQ(o.queryReply, ModuleOptions::QueryReply::Text);
    EXPECT_EQ(o.queryReplyText, "OK AT");

    EXPECT_EQ(parse({"--one-key-port", "0"}).options.oneKeyPort, 0);
    EXPECT_EQ(parse({"--query-reply", "discovery"}).options.queryReply,
              ModuleOptions::QueryReply::Discovery);
    // late is not a provisioning mode (only late-ack is), so it is refused just like an unknown
    // query reply or an address that does not parse.
    for (const char* bad : {"--query-reply=loud", "--provision-fault=late", "--joined-address=x"}) {
        EXPECT_EQ(parse({bad}).outcome, sim::CommandLineOutcome::UsageError) << bad;
    }
}

} // namespace
