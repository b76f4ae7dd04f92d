// The module simulator being set up, as a phone would do it, over 127.0.0.1: one-key
// lengths in, the acknowledgement back to the sender and reports to the phone named in
// the block, each set-up fault mode, and the soft-AP datagrams with their logs.
#include "test_sockets.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Same six bytes as the "--mac 001a2b3c4d5e" that startSetUpSim passes; the acknowledgement
// carries them at bytes 3 to 8.
const Bytes kMacBytes = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// 50 EB A5 followed by the module's six MAC bytes, the datagram the phone's reply port gets both
// as a report and as the answer to a probe.
const Bytes kDiscoveryReply = {0x50, 0xEB, 0xA5, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// A simulator with its log in a file and the ports off its start-up line.
struct SetUpSim {
    std::unique_ptr<SimProcess> process;
    std::string line;
    std::string logPath;

    SetUpSim() = default;
    SetUpSim(SetUpSim&&) = default;
    // The process goes first so the simulator is stopped before the log file it writes to is
    // removed.
    ~SetUpSim() {
        process.reset(); // killed if still running
        if (!logPath.empty()) {
            std::remove(logPath.c_str());
        }
    }

    std::uint16_t port(const char* label) const {
        std::smatch match;
        if (!std::regex_search(line, match, std::regex(std::string(label) + " [0-9.]+:([0-9]+)"))) {
            ADD_FAILURE() << "no " << label << " in " << line;
            return 0;
        }
        return static_cast<std::uint16_t>(std::stoi(match[1].str()));
    }

    // Waits (with a deadline) for the log to hold `text`.
    bool logShows(const std::string& text) const {
        // The whole file is read again on each poll because the simulator keeps appending; it
        // gives up after 3 s, polling every 20 ms.
        const auto deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            std::ifstream in(logPath);
            std::stringstream all;
            all << in.rdbuf();
            if (all.str().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

SetUpSim startSetUpSim(const std::vector<std::string>& extra) {
    // The counter keeps log paths apart within one test process, and the pid keeps them apart
    // between processes.
    static int count = 0;
    SetUpSim sim;
    sim.logPath = ::testing::TempDir() + "module_setup_" + std::to_string(::getpid()) + "_" +
                  std::to_string(count++) + ".log";
    // Port 0 lets the system choose each port; the ports actually bound are read back from the
    // start-up line with port().
    std::vector<std::string> args = {"--listen",   "127.0.0.1", "--tcp-port", "0",
                                     "--udp-port", "0",         "--mac",      "001a2b3c4d5e"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim.process = std::make_unique<SimProcess>(MODULE_SIM_PATH, args, sim.logPath);
    // An empty start-up line is recorded as a failure, but the SetUpSim is still returned so its
    // destructor cleans up.
    sim.line = sim.process->waitForLine();
    EXPECT_FALSE(sim.line.empty());
    return sim;
}

// The lengths of one pass for "Net" / "pw" and phone 127.0.0.1, built by hand from the
// block's layout.
std::vector<std::size_t> passFor127() {
    // Layout: SSID, 10 10, password, 11 11, the phone's four address bytes, 12 12; a 16-bit check
    // and 13 13 follow.
    Bytes block = {'N', 'e', 't', 0x10, 0x10, 'p', 'w', 0x11, 0x11, 127, 0, 0, 1, 0x12, 0x12};
    unsigned combined = 0;
    // XOR of little-endian 16-bit words, the odd last byte alone:
    // 654E^1074^7010^1177^7F11^0000^1201^0012 = 795F, complemented to 86A0, appended as A0 86.
    for (std::size_t i = 0; i < block.size(); i += 2) {
        combined ^= block[i] | (i + 1 < block.size() ? block[i + 1] << 8 : 0);
    }
    combined = ~combined & 0xFFFF;
    block.insert(block.end(), {static_cast<std::uint8_t>(combined & 0xFF),
                               static_cast<std::uint8_t>(combined >> 8), 0x13, 0x13});
    // Five preamble lengths, then one datagram per block byte at byte + 10, e.g. 'N' (0x4E = 78)
    // becomes 88; 19 block bytes give 24 lengths in all.
    std::vector<std::size_t> lengths = {10, 19, 28, 37, 10};
    for (std::uint8_t b : block) {
        lengths.push_back(b + 10u);
    }
    return lengths;
}

// Only the lengths carry the pass, so each datagram is that many zero bytes.
void sendPass(UdpPeer& from, std::uint16_t port, const std::vector<std::size_t>& lengths) {
    for (std::size_t length : lengths) {
        from.sendTo(port, Bytes(length, 0));
    }
}

TEST(ModuleSetUp, OneKeyBlockIsAcknowledgedThenTheModuleReportsFromItsNewAddress) {
    UdpPeer phone;  // the phone's port 6000
    UdpPeer sender; // the transmitter's port 5001
    SetUpSim module = startSetUpSim({"--one-key-port", "0", "--joined-address", "127.0.0.1",
                                     "--reply-port", std::to_string(phone.port())});
    const std::uint16_t oneKey = module.port("one-key UDP");
    // Half a pass first, as when the module wakes while the phone is mid-way.
    const auto pass = passFor127();
    // Skipping nine lengths drops the preamble and the first four block bytes, so the module sees
    // block bytes with no preamble before them.
    sendPass(sender, oneKey, std::vector<std::size_t>(pass.begin() + 9, pass.end()));
    EXPECT_FALSE(sender.receive(200ms)) << "no block without a preamble";
    sendPass(sender, oneKey, pass);

    std::uint16_t from = 0;
    const auto ack = sender.receive(2s, &from);
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->size(), 13u);
    EXPECT_EQ(Bytes(ack->begin() + 3, ack->begin() + 9), kMacBytes);
    // The acknowledgement must come from the one-key port itself, not from another socket.
    EXPECT_EQ(from, oneKey);
    EXPECT_TRUE(module.logShows("ssid \"Net\", password \"pw\", phone 127.0.0.1"));

    const auto report = phone.receive(2s);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, kDiscoveryReply);
    EXPECT_TRUE(phone.receive(2s)) << "reports go on for a while";
    EXPECT_EQ(module.process->stop(), 0);
}

// ackLength 0 means no acknowledgement comes; atLeast is the least delay from the pass to the
// acknowledgement.
TEST(ModuleSetUp, FaultModesShapeTheAnswer) {
    struct Case {
        const char* fault;
        std::size_t ackLength; // 0: none comes
        std::chrono::milliseconds atLeast;
        bool reportBeforeAck;
        bool reportsAfter;
    };
    const Case cases[] = {
        {"no-ack", 0, 0ms, false, false},         {"short-ack", 12, 0ms, false, true},
        {"long-ack", 14, 0ms, false, true},       {"late-ack:600", 13, 600ms, false, true},
        {"early-report", 13, 400ms, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        UdpPeer phone;
        UdpPeer sender;
        SetUpSim module =
            startSetUpSim({"--one-key-port", "0", "--reply-port", std::to_string(phone.port()),
                           "--provision-fault", c.fault});
        const auto sentAt = Clock::now();
        sendPass(sender, module.port("one-key UDP"), passFor127());
        if (c.reportBeforeAck) {
            EXPECT_EQ(phone.receive(1s), kDiscoveryReply);
        }
        // A shorter wait when nothing should come keeps that case from costing the full 3 s.
        const auto ack = sender.receive(c.ackLength == 0 ? 800ms : 3s);
        if (c.ackLength == 0) {
            EXPECT_FALSE(ack);
            EXPECT_TRUE(module.logShows("not acknowledging (fault no-ack)"));
        } else {
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->size(), c.ackLength);
            EXPECT_GE(Clock::now() - sentAt, c.atLeast);
        }
        // When no reports are expected, 1200 ms of silence at the phone port is taken as proof.
        EXPECT_EQ(phone.receive(c.reportsAfter ? 2s : 1200ms).has_value(), c.reportsAfter);
    }
}

TEST(ModuleSetUp, SoftApAnswersTheProbeAndTheQueryAndLogsTheRest) {
    struct Case {
        const char* queryReply;
        std::optional<Bytes> answer;
    };
    const Case cases[] = {
        {"none", std::nullopt},
        {"text:+ok", Bytes{'+', 'o', 'k'}},
        {"discovery", kDiscoveryReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queryReply);
        UdpPeer phone;
        SetUpSim module =
            startSetUpSim({"--soft-ap", "--read-port", "0", "--reply-port",
                           std::to_string(phone.port()), "--query-reply", c.queryReply});
        const std::uint16_t udp = module.port("UDP");
        // The probe is answered with the discovery reply whatever --query-reply says; only the
        // "AT@" query's answer depends on it.
        phone.sendTo(udp, {0x50, 0xEC, 0xA5});
        EXPECT_EQ(phone.receive(), kDiscoveryReply);
        phone.sendTo(udp, {'A', 'T', '@'});
        // With "none", 300 ms of silence stands for no answer.
        EXPECT_EQ(phone.receive(c.answer ? 3s : 300ms), c.answer);

        // The read probe goes to a port of its own and is only logged.
        phone.sendTo(module.port("soft-AP read UDP"), {'P', 'S', 'T', 'U'});
        EXPECT_TRUE(module.logShows("soft-AP read probe PSTU from 127.0.0.1"));
        // The password itself holds ";;" and a non-ASCII byte; the expected log keeps the ";;"
        // inside the password and writes that byte as \xe5.
        const std::string command = "AT$nt=1;;ssid=Home Net;;et=4;;pass=a;;b\xE5;;rb=1;";
        phone.sendTo(udp, Bytes(command.begin(), command.end()));
        EXPECT_TRUE(module.logShows("ssid \"Home Net\", password \"a;;b\\xe5\""));
        EXPECT_EQ(module.process->stop(), 0);
    }
}

} // namespace
} // namespace simtest
