// CTcpClient against a stand-in board on 127.0.0.1: the connect limit and its reasons,
// the liveness check before a send, the watchdog that cuts off a silent receive, and the
// reply-driven read when the socket cannot be watched.
#include "pctool/modbus/tcp_client.h"
#include "pctool/modbus/tcp_transport.h"
#include "tests/pctool/modbus/test_peers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using peers::Bytes;
using peers::hex;
using peers::ScriptedBoard;
using peers::secondsSince;
using Clock = std::chrono::steady_clock;

const Bytes kRequest = hex("01 03 00 10 00 02 C5 CE");
const Bytes kReply = hex("01 03 04 00 80 00 00 FB DB");

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int openDescriptors() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir != nullptr && ::readdir(dir) != nullptr) {
        ++n;
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return n;
}

// A port on this machine where nobody listens: taken from the system, then given back.
int unusedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

int send(CTcpClient& client, const Bytes& bytes) {
    return client.Send(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(TcpClient, AReplyAlreadyThereIsReceivedAtOnceAndTheConnectionStaysUsable) {
    ScriptedBoard board(ScriptedBoard::Transport::Tcp,
                        [](const Bytes&) { return ScriptedBoard::answer(kReply); });
    CTcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", board.port()), 1) << client.lastError();
    EXPECT_EQ(client.lastError(), "");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(send(client, kRequest), 8);
        std::this_thread::sleep_for(20ms);
        std::uint8_t buf[16] = {};
        const auto start = Clock::now();
        ASSERT_EQ(client.Receive(buf, 12, 1), 9);
        EXPECT_LT(secondsSince(start), 0.1);
        EXPECT_EQ(Bytes(buf, buf + 9), kReply);
        EXPECT_TRUE(client.connected());
    }
    client.CloseSocket();
    EXPECT_EQ(board.finish(), (std::vector<Bytes>{kRequest, kRequest}));
}

TEST(TcpClient, ASilentBoardIsCutOffWithin1To2SecondsAndTheLinkStaysBroken) {
    ScriptedBoard board(ScriptedBoard::Transport::Tcp,
                        [](const Bytes&) { return ScriptedBoard::silence(); });
    const int descriptorsBefore = openDescriptors();
    auto client = std::make_unique<CTcpClient>();
    ASSERT_EQ(client->Connect("127.0.0.1", board.port()), 1);
    ASSERT_EQ(send(*client, kRequest), 8);

    std::uint8_t buf[16] = {};
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    EXPECT_EQ(client->Receive(buf, 16, 1), -1);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LE(elapsed, 2.1);
    // The receiver slept, and so did the watchdog.
    // The receiver and the watchdog sleep; a spinning wait would take most of a core.
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.15 * elapsed);
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(board.waitForClientClose(500ms)) << "the board still sees the connection open";

    EXPECT_EQ(send(*client, kRequest), -1);
    EXPECT_EQ(client->Receive(buf, 16, 1), -1);
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "the cut-off socket was not closed";

    // Whatever now has the old descriptor number is not the client's to close.
    const int stranger = ::eventfd(0, EFD_CLOEXEC);
    client->CloseSocket();
    client.reset();
    EXPECT_NE(::fcntl(stranger, F_GETFD), -1) << "the client closed a descriptor it no longer owns";
    ::close(stranger);
    EXPECT_EQ(board.finish(), std::vector<Bytes>{kRequest}) << "the broken link sent again";
}

TEST(TcpClient, AReplyLeftUnreadFailsTheNextSend) {
    // A 9-byte reply read 4 bytes at a time: the rest must not pass for the next reply.
    ScriptedBoard board(ScriptedBoard::Transport::Tcp,
                        [](const Bytes&) { return ScriptedBoard::answer(kReply); });
    CTcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", board.port()), 1);
    ASSERT_EQ(send(client, kRequest), 8);
    std::this_thread::sleep_for(20ms);
    std::uint8_t buf[4] = {};
    EXPECT_EQ(client.Receive(buf, 4, 1), 4);
    EXPECT_EQ(send(client, kRequest), -1);
    EXPECT_FALSE(client.connected());
    client.CloseSocket();
    EXPECT_EQ(board.finish(), std::vector<Bytes>{kRequest});
}

TEST(TcpClient, ABoardThatHungUpFailsTheNextSend) {
    ScriptedBoard board(ScriptedBoard::Transport::Tcp,
                        [](const Bytes&) { return ScriptedBoard::hangUp(); });
    CTcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", board.port()), 1);
    ASSERT_EQ(send(client, kRequest), 8);
    std::uint8_t buf[16] = {};
    EXPECT_EQ(client.Receive(buf, 16, 1), 0);
    EXPECT_EQ(send(client, kRequest), -1);
    EXPECT_FALSE(client.connected());
}

TEST(TcpClient, NothingGoesOutBeforeAConnect) {
    CTcpClient client;
    std::uint8_t buf[4] = {};
    EXPECT_EQ(send(client, kRequest), -1);
    EXPECT_EQ(client.Receive(buf, 4, 1), -1);
    EXPECT_FALSE(client.connected());
}

TEST(TcpClient, ARefusedConnectFailsAtOnceWithTheSystemsReason) {
    CTcpClient client;
    const auto start = Clock::now();
    EXPECT_EQ(client.Connect("127.0.0.1", unusedPort()), 0);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(client.lastError(), std::strerror(ECONNREFUSED));
    EXPECT_FALSE(client.connected());
}

// Lowers the number of descriptors the process may use for the life of the object: at 0,
// every poll fails (EINVAL), while descriptors already open keep working.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &old_) == 0;
        rlimit lowered = old_;
        lowered.rlim_cur = soft;
        ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() {
        if (ok_) {
            ::setrlimit(RLIMIT_NOFILE, &old_);
        }
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

// A reply-driven read whose poll fails ends as the fixed read would (here: the receive
// under the watchdog, which takes the late reply) instead of asking the socket again and
// again until the wait is over.
TEST(TcpTransport, AFailingPollEndsTheReplyDrivenReadWithoutSpinning) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build checks every virtual call's object by reading its memory
    // through a pipe of its own, which the descriptor limit of 0 below refuses.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime would be refused";
#endif
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    auto connected = modbus::TcpTransport::connect("127.0.0.1", ntohs(a.sin_port));
    ASSERT_TRUE(connected.transport) << connected.error;
    const int boardSide = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(boardSide, 0);
    ASSERT_EQ(connected.transport->send(kRequest.data(), 8), 8);

    // The board answers after the 300 ms wait, so that a spinning read spins through it.
    std::thread board([boardSide] {
        std::this_thread::sleep_for(400ms);
        ssize_t n = ::write(boardSide, kReply.data(), kReply.size());
        (void)n;
    });
    std::uint8_t buf[16] = {};
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    int n = 0;
    {
        const DescriptorLimit none(0);
        ASSERT_TRUE(none.ok());
        n = connected.transport->receiveReply(buf, 12, {9, 0x03, true}, start + 300ms);
    }
    const double elapsed = secondsSince(start);
    const double cpu = cpuSeconds() - cpuBefore;
    board.join();
    EXPECT_EQ(n, 9);
    EXPECT_EQ(Bytes(buf, buf + 9), kReply);
    EXPECT_GE(elapsed, 0.35);
    EXPECT_LT(cpu, 0.1 * elapsed);
    connected.transport->close();
    ::close(boardSide);
    ::close(listener);
}

// Sets a value under /proc/sys for the life of the object.
class ProcSetting {
public:
    ProcSetting(std::string path, const std::string& value) : path_(std::move(path)) {
        std::ifstream in(path_);
        std::getline(in, old_);
        std::ofstream out(path_);
        out << value;
        ok_ = static_cast<bool>(out.flush());
    }
    ~ProcSetting() {
        if (ok_) {
            std::ofstream(path_) << old_;
        }
    }
    bool ok() const { return ok_; }

private:
    std::string path_;
    std::string old_;
    bool ok_ = false;
};

// Needs the test namespace: 10.77.0.99 lies on its veth subnet, nobody answers the ARP
// query for it, and nothing can leave the namespace.
TEST(TcpClient, AnAddressThatNeverAnswersFailsAfter3Seconds) {
    const char* netns = std::getenv("AMPRYX_NETNS");
    if (netns == nullptr || std::string(netns) != "1") {
        GTEST_SKIP() << "runs only inside scripts/netns";
    }
    // With the default timers (3 probes 1 s apart) the kernel itself gives up on the
    // address after about 3.05 s with "No route to host", a hair after our limit: it
    // would hide a limit that does not work. Slower probes leave the limit alone at 3 s.
    const ProcSetting slowArp("/proc/sys/net/ipv4/neigh/ampryx0/retrans_time_ms", "5000");
    ASSERT_TRUE(slowArp.ok());
    CTcpClient client;
    const auto start = Clock::now();
    EXPECT_EQ(client.Connect("10.77.0.99", 5000), 0);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 3.5);
    EXPECT_EQ(client.lastError(), "timed out after 3 s");
}

} // namespace
