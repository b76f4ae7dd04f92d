/*
 * Runs the module simulator and both simulators' command lines as separate processes over
 * loopback, each test starting its own instance and, where it stops it, expecting exit code 0. The
 * TCP tests send switch, read and pulse frames from one or more clients, cut and joined at will,
 * and check the five-byte replies; the fourth reply byte acts as a channel bitmap shared by all
 * clients. Other tests check the UDP discovery reply, the fault modes chosen by flag or switched
 * by signals, and the exit codes and messages for help, bad arguments and ports held by HeldPort.
 */
#include "tests/support/sim_process.h"
#include "test_sockets.h"

#include "common/crc16_modbus.h"

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

const Bytes kCh1On = {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01};
const Bytes kCh3On = {0x01, 0x50, 0xCE, 0x01, 0x03, 0x01, 0x03};
const Bytes kRead = {0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02};
// The same read addressed to device 2; its reply carries 02 as the device byte.
const Bytes kReadDevice2 = {0x02, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02};

// The channel index goes where switch frames carry 0xCE, the seconds in byte 4, and a Modbus CRC
// over the first five bytes closes the frame.
Bytes pulse(std::uint8_t index, std::uint8_t seconds) {
    Bytes frame = {0x01, 0x50, index, 0x01, seconds, 0, 0};
    common::storeCrc16Modbus(frame.data(), 5);
    return frame;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(ModuleSim, AnswersTcpRequestsFromSeveralClientsWhateverTheSegmentation) {
    ModuleSim module = startModuleSim({});
    ASSERT_NE(module.tcpPort, 0);
    TcpPeer a(module.tcpPort);
    TcpPeer b(module.tcpPort);

    a.send(kCh1On);
    EXPECT_EQ(a.receiveExactly(5), (Bytes{0x01, 0x50, 0xCE, 0x01, 0x00}));

    // Garbage, then a frame cut in two, then a second frame in the same segment.
    b.send(join({{0xFF, 0xEE}, Bytes(kCh3On.begin(), kCh3On.begin() + 3)}));
    // The pause lets the two halves arrive as separate segments, so the module must reassemble.
    std::this_thread::sleep_for(50ms);
    b.send(join({Bytes(kCh3On.begin() + 3, kCh3On.end()), kReadDevice2}));
    // Channel 3 joins channel 1, which client a switched on, so both replies show 05 (01 | 04);
    // the state is shared across connections.
    EXPECT_EQ(b.receiveExactly(10),
              (Bytes{0x01, 0x50, 0xCE, 0x05, 0x00, 0x02, 0x50, 0xCE, 0x05, 0x00}));

    // A frame for a channel the module lacks (device 9, so its reply would show) goes
    // unanswered; the read after it does not.
    a.send(join({{0x09, 0x50, 0xCE, 0x01, 0x11, 0x01, 0x11}, kRead}));
    EXPECT_EQ(a.receiveExactly(5), (Bytes{0x01, 0x50, 0xCE, 0x05, 0x00}));
    // Nothing else may follow the read's reply, not even a late answer to device 9.
    EXPECT_TRUE(a.receiveSome(200ms).empty());

    EXPECT_EQ(module.process->stop(), 0);
}

TEST(ModuleSim, PushesTheEndOfAPulseToEveryConnectedClient) {
    ModuleSim module = startModuleSim({});
    TcpPeer a(module.tcpPort);
    TcpPeer watcher(module.tcpPort);
    watcher.send(kRead); // the module has surely accepted it once it answers
    ASSERT_EQ(watcher.receiveExactly(5).size(), 5u);

    const auto start = Clock::now();
    a.send(pulse(1, 1));
    EXPECT_EQ(a.receiveExactly(5), (Bytes{0x01, 0x50, 0xCE, 0x02, 0x00}));
    const Bytes ended = {0x01, 0x50, 0xCE, 0x00, 0x00};
    EXPECT_EQ(watcher.receiveExactly(5), ended);
    EXPECT_EQ(a.receiveExactly(5), ended);
    // 900 ms leaves slack below the 1 s pulse.
    EXPECT_GE(Clock::now() - start, 900ms) << "pulse ended early";

    EXPECT_EQ(module.process->stop(), 0);
}

TEST(ModuleSim, AnswersADiscoveryProbeAtTheReplyPortOnly) {
    UdpPeer phone;
    ModuleSim module =
        startModuleSim({"--reply-port", std::to_string(phone.port()), "--mac", "a0b1c2d3e4f5"});
    UdpPeer sender; // a source port other than the reply port
    // Probes of 8 and 9 bytes: the test allows exactly one reply between them.
    sender.sendTo(module.udpPort, {0x50, 0xEC, 0xA5, 0x01, 0x00, 0x00, 0x7F, 0x17});
    sender.sendTo(module.udpPort, {0x50, 0xEC, 0xA5, 0x01, 0x00, 0x00, 0x7F, 0x17, 0x70});

    std::uint16_t from = 0;
    const auto reply = phone.receive(3s, &from);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Bytes{0x50, 0xEB, 0xA5, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}));
    // The reply's source port must be the module's UDP port.
    EXPECT_EQ(from, module.udpPort) << "the phone learns the module's address from the source";
    EXPECT_FALSE(phone.receive(300ms)) << "the short probe was answered too";
    EXPECT_FALSE(sender.receive(100ms)) << "reply went to the source port";

    EXPECT_EQ(module.process->stop(), 0);
}

TEST(ModuleSim, SilentFaultAppliesFramesWithoutAnswerAndSignalsSwitchIt) {
    ModuleSim module = startModuleSim({});
    TcpPeer phone(module.tcpPort);
    module.process->signal(SIGUSR1); // none -> silent
    phone.send(kCh1On);
    EXPECT_TRUE(phone.receiveSome(300ms).empty());

    module.process->signal(SIGUSR2); // back to none
    phone.send(kRead);
    // Status 01 shows the frame sent while silent was applied even though it went unanswered.
    EXPECT_EQ(phone.receiveExactly(5), (Bytes{0x01, 0x50, 0xCE, 0x01, 0x00}));

    EXPECT_EQ(module.process->stop(), 0);
}

TEST(ModuleSim, LateFaultHoldsTheReplyBack) {
    ModuleSim module = startModuleSim({"--fault", "late:400"});
    TcpPeer phone(module.tcpPort);
    const auto start = Clock::now();
    phone.send(kCh1On);
    EXPECT_EQ(phone.receiveExactly(5), (Bytes{0x01, 0x50, 0xCE, 0x01, 0x00}));
    // 390 ms leaves slack below the 400 ms delay.
    EXPECT_GE(Clock::now() - start, 390ms);

    EXPECT_EQ(module.process->stop(), 0);
}

TEST(ModuleSim, SplitFaultSendsTheReplyInTwoPieces) {
    ModuleSim module = startModuleSim({"--fault", "split:300"});
    TcpPeer phone(module.tcpPort);
    phone.send(kCh3On);
    // The first piece alone already looks like a reply to a reader that does not
    // reassemble: device, 0x50, 0xCE.
    EXPECT_EQ(phone.receiveSome(), (Bytes{0x01, 0x50, 0xCE}));
    const auto firstPiece = Clock::now();
    EXPECT_EQ(phone.receiveExactly(2), (Bytes{0x04, 0x00}));
    // 250 ms leaves slack below the 300 ms split delay.
    EXPECT_GE(Clock::now() - firstPiece, 250ms);

    EXPECT_EQ(module.process->stop(), 0);
}

// A socket of the test's own that holds a port, so a simulator asked for it must fail.
class HeldPort {
public:
    // The zeroed address leaves port 0, so the system picks one and getsockname reads it back;
    // SOCK_CLOEXEC keeps the simulators started later from inheriting the socket.
    explicit HeldPort(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            (type == SOCK_STREAM && ::listen(fd_.get(), 1) != 0) ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            ADD_FAILURE() << "cannot hold a port";
        }
        port_ = std::to_string(ntohs(sa.sin_port));
    }
    const std::string& port() const { return port_; }

private:
    sim::UniqueFd fd_;
    std::string port_;
};

TEST(SimCommandLine, HelpMistakesAndBusyPortsGiveDistinctExitCodes) {
    const HeldPort tcp(SOCK_STREAM);
    const HeldPort udp(SOCK_DGRAM);
    const struct {
        const char* program;
        std::vector<std::string> args;
        int exitCode;
        bool onStdout;
        std::string says;
    } rows[] = {
        {MODULE_SIM_PATH, {"--help"}, 0, true, "usage: ampryx-module-sim"},
        {MODULE_SIM_PATH, {"--tcp-port", "x"}, 2, false, "usage: ampryx-module-sim"},
        {MODULE_SIM_PATH, {"--mac", "123"}, 2, false, "--mac"},
        {MODULE_SIM_PATH,
         {"--listen", "127.0.0.1", "--tcp-port", tcp.port(), "--udp-port", "0"},
         1,
         false,
         "bind 127.0.0.1:" + tcp.port()},
        {MODULE_SIM_PATH,
         {"--listen", "127.0.0.1", "--tcp-port", "0", "--udp-port", udp.port()},
         1,
         false,
         "bind 127.0.0.1:" + udp.port()},
        {RELAY_SERVER_PATH, {"-h"}, 0, true, "usage: ampryx-relay-server"},
        {RELAY_SERVER_PATH, {"--expire", "0"}, 2, false, "usage: ampryx-relay-server"},
        {RELAY_SERVER_PATH,
         {"--listen", "127.0.0.1", "--port", udp.port()},
         1,
         false,
         "bind 127.0.0.1:" + udp.port()},
    };
    for (const auto& row : rows) {
        // Every row has at least one argument, so front() is always valid.
        SCOPED_TRACE(std::string(row.program) + " " + row.args.front());
        const Finished run = runToExit(row.program, row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        // Help goes to stdout, errors to stderr, so the text is looked for only in the stream the
        // row names.
        EXPECT_NE((row.onStdout ? run.out : run.err).find(row.says), std::string::npos)
            << "stdout: " << run.out << "\nstderr: " << run.err;
    }
}

} // namespace
} // namespace simtest
