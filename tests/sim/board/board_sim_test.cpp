// The real zelkor-board-sim binary, on 127.0.0.1 with a port it picks and on a pty it
// creates, driven as the tool drives it: plain sockets, and the pty opened with termios.
// Also what it does with peers that are no tool: a client streaming garbage, one that
// never reads its replies, clients that come and go at the client cap, a standard
// master asking for functions the board lacks, a board out of descriptors.
#include "tests/sim/end_to_end/test_sockets.h"
#include "tests/support/sim_process.h"

#include "board_test_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace simtest {
namespace {

using namespace boardtest;
using Clock = std::chrono::steady_clock;

const Bytes kReadOutputs = sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x02});

Bytes outputsReply(std::uint8_t low, std::uint8_t high) {
    return sealed({0x01, 0x03, 0x04, low, high, 0x00, 0x00});
}

// The tool's side of a serial line: the pty's path opened and set raw, as a serial port.
class PtyPeer {
public:
    explicit PtyPeer(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
        termios tio{};
        if (!fd_.valid() || ::tcgetattr(fd_.get(), &tio) != 0) {
            ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
            return;
        }
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(fd_.get(), TCSANOW, &tio);
        ::tcflush(fd_.get(), TCIOFLUSH);
    }

    // One byte per write, `gap` apart, as a UART hands them over.
    void send(const Bytes& data, std::chrono::milliseconds gap = {}) {
        const std::size_t step = gap.count() > 0 ? 1 : data.size();
        for (std::size_t at = 0; at < data.size(); at += step) {
            ASSERT_EQ(::write(fd_.get(), data.data() + at, step), static_cast<ssize_t>(step));
            std::this_thread::sleep_for(gap);
        }
    }

    Bytes receiveExactly(std::size_t count, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = Clock::now() + timeout;
        Bytes data;
        while (data.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::uint8_t buffer[128];
            const ssize_t got =
                ::read(fd_.get(), buffer, std::min(sizeof buffer, count - data.size()));
            if (got <= 0) {
                break;
            }
            data.insert(data.end(), buffer, buffer + got);
        }
        return data;
    }

private:
    sim::UniqueFd fd_;
};

// A file that takes a simulator's log for the test to read, removed afterwards.
class LogFile {
public:
    LogFile() : path_(::testing::TempDir() + "board-sim-log-XXXXXX") {
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        } else {
            ::close(fd);
        }
    }
    ~LogFile() { std::remove(path_.c_str()); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::string& path() const { return path_; }

    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) {
            all.push_back(line);
        }
        return all;
    }

    std::size_t countContaining(const std::string& text) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const auto& l) { return l.find(text) != l.npos; }));
    }

    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = Clock::now() + timeout;
        while (countContaining(text) == 0) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    std::string path_;
};

// The highest resident memory a process has had, in KiB.
long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    ADD_FAILURE() << "no VmHWM for " << pid;
    return -1;
}

// A client socket of the test's own, its buffer sizes set before it connects.
sim::UniqueFd connectLoopback(std::uint16_t port, int receiveBuffer = 0, int sendBuffer = 0) {
    sim::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (sendBuffer > 0) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "connect to " << port << ": " << std::strerror(errno);
    }
    return fd;
}

// "127.0.0.1:40312": how the board's log names this client.
std::string localName(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

// User and system time a running process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis, from the third on; user and
    // system time are the 14th and 15th, in clock ticks.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stol(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t openDescriptors(pid_t pid) {
    const std::filesystem::path fds("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds),
                                                  std::filesystem::directory_iterator()));
}

double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(BoardSim, ServesTcpClientsWhateverTheSegmentation) {
    BoardSim board = startBoardSim({});
    ASSERT_NE(board.tcpPort, 0);
    TcpPeer a(board.tcpPort);
    TcpPeer b(board.tcpPort);

    // DO16 closed, then DO1 as well, the way the tool writes the word back.
    a.send(sealed({0x01, 0x06, 0x00, 0x10, 0x00, 0x80}));
    EXPECT_EQ(a.receiveExactly(8), sealed({0x01, 0x06, 0x00, 0x10, 0x00, 0x80}));
    a.send(sealed({0x01, 0x06, 0x00, 0x10, 0x80, 0x01}));
    EXPECT_EQ(a.receiveExactly(8), sealed({0x01, 0x06, 0x00, 0x10, 0x80, 0x01}));

    // Line noise, a frame with a bad CRC, a read cut in two, then in one segment a frame
    // for slave 2 and a read of the firmware: only the two reads of ours are answered.
    Bytes badCrc = kReadOutputs;
    badCrc[7] ^= 0x01;
    b.send(join({{0xFF, 0x00}, badCrc, Bytes(kReadOutputs.begin(), kReadOutputs.begin() + 3)}));
    std::this_thread::sleep_for(5ms); // well inside the silence that would end the frame
    b.send(join({Bytes(kReadOutputs.begin() + 3, kReadOutputs.end()),
                 sealed({0x02, 0x03, 0x00, 0x10, 0x00, 0x02}),
                 sealed({0x01, 0x03, 0x00, 0x79, 0x00, 0x02})}));
    EXPECT_EQ(b.receiveExactly(18),
              join({outputsReply(0x01, 0x80), sealed({0x01, 0x03, 0x04, '1', '0', 0x00, 0x00})}));
    EXPECT_TRUE(b.receiveSome(200ms).empty());

    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, ServesAPtyAsASerialLineAcrossReopensWithoutSpinning) {
    const double cpuBefore = childCpuSeconds();
    BoardSim board = startBoardSim({"--no-tcp", "--pty", "--records", "3"});
    ASSERT_TRUE(board.serialPath.starts_with("/dev/pts/")) << board.serialPath;
    {
        PtyPeer line(board.serialPath);
        line.send(kReadOutputs, 2ms);
        EXPECT_EQ(line.receiveExactly(9), outputsReply(0x00, 0x00));

        line.send(sealed({0x01, 0x06, 0x00, 0x77, 0x00, 0x01}));
        EXPECT_EQ(line.receiveExactly(8), sealed({0x01, 0x06, 0x00, 0x77, 0x00, 0x01}));
        line.send(blockWrite(0, exampleRecord()));
        EXPECT_EQ(line.receiveExactly(12).size(), 12u);
        line.send(blockRead(0));
        EXPECT_EQ(line.receiveExactly(64), exampleRecord());
    }
    // The tool has closed the port. A master whose slave nobody holds reports hang-up on
    // every poll; the board must neither spin on it nor lose the line.
    std::this_thread::sleep_for(700ms);
    {
        PtyPeer line(board.serialPath);
        line.send(sealed({0x01, 0x03, 0x00, 0x78, 0x00, 0x02}));
        EXPECT_EQ(line.receiveExactly(9), sealed({0x01, 0x03, 0x04, 0x01, 0x00, '1', '0'}));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board.process->stop(), 0);
    EXPECT_LT(childCpuSeconds() - cpuBefore, 0.3) << "the board kept the CPU busy while idle";
}

TEST(BoardSim, EndsAPulseOnTime) {
    BoardSim board = startBoardSim({});
    TcpPeer tool(board.tcpPort);
    const Bytes pulse = sealed({0x01, 0x50, 0x02, 0x01, 0x01}); // DO3, high, 1 s
    const auto start = Clock::now();
    tool.send(pulse);
    EXPECT_EQ(tool.receiveExactly(7), pulse);
    tool.send(kReadOutputs);
    EXPECT_EQ(tool.receiveExactly(9), outputsReply(0x04, 0x00));

    std::this_thread::sleep_until(start + 1200ms);
    tool.send(kReadOutputs);
    EXPECT_EQ(tool.receiveExactly(9), outputsReply(0x00, 0x00));

    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, SignalsStepThroughTheFaultModes) {
    BoardSim board = startBoardSim({"--fault", "late:300", "--slave", "9"});
    TcpPeer tool(board.tcpPort);
    const Bytes read = sealed({0x09, 0x03, 0x00, 0x10, 0x00, 0x02});
    const Bytes reply = sealed({0x09, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00});

    auto start = Clock::now();
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(9), reply);
    EXPECT_GE(Clock::now() - start, 290ms) << "late fault answered early";

    board.process->signal(SIGUSR2); // cleared
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(9), reply);

    board.process->signal(SIGUSR1); // silent
    tool.send(read);
    EXPECT_TRUE(tool.receiveSome(300ms).empty());

    board.process->signal(SIGUSR1); // late, with the delay given at start
    start = Clock::now();
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(9), reply);
    EXPECT_GE(Clock::now() - start, 290ms);

    board.process->signal(SIGUSR1); // bad-crc
    tool.send(read);
    const Bytes corrupted = tool.receiveExactly(9);
    ASSERT_EQ(corrupted.size(), 9u);
    EXPECT_EQ(Bytes(corrupted.begin(), corrupted.begin() + 7),
              Bytes(reply.begin(), reply.begin() + 7));
    EXPECT_FALSE(common::checkCrc16Modbus(corrupted.data(), corrupted.size()));

    board.process->signal(SIGUSR1); // exception
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(5), sealed({0x09, 0x83, 0x02}));

    board.process->signal(SIGUSR1); // extra
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(13), join({reply, {0xFF, 0xFF, 0xFF, 0xFF}}));

    // The two parts themselves are the fault's unit test; here the rest must come whole
    // and no sooner than the default gap.
    board.process->signal(SIGUSR1); // split
    start = Clock::now();
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(9), reply);
    EXPECT_GE(Clock::now() - start, 45ms);

    board.process->signal(SIGUSR1); // wrong-slave: the next address, a valid CRC for it
    tool.send(read);
    EXPECT_EQ(tool.receiveExactly(9), sealed({0x0A, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00}));

    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, AGarbageStreamNeitherStarvesAnotherClientNorSwellsMemoryOrLog) {
    const LogFile log;
    BoardSim board = startBoardSim({}, log.path());
    TcpPeer tool(board.tcpPort);
    tool.send(kReadOutputs);
    ASSERT_EQ(tool.receiveExactly(9), outputsReply(0x00, 0x00));

    // Noise as fast as the socket takes it, until the test has seen enough.
    sim::UniqueFd noisy = connectLoopback(board.tcpPort);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> streamed{0};
    std::thread streamer([&] {
        const Bytes noise(64 * 1024, 0xFF);
        while (!stop) {
            const ssize_t sent = ::send(noisy.get(), noise.data(), noise.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            streamed += static_cast<std::size_t>(sent);
        }
    });
    const auto streamFor = Clock::now() + 2s;
    int answered = 0;
    int asked = 0;
    while (Clock::now() < streamFor) {
        ++asked;
        tool.send(kReadOutputs);
        // Within the tool's wait after a request, and a link's watchdog at the most.
        answered += tool.receiveExactly(9, 1s) == outputsReply(0x00, 0x00) ? 1 : 0;
    }
    stop = true;
    ::shutdown(noisy.get(), SHUT_RDWR);
    streamer.join();

    EXPECT_EQ(answered, asked) << "the tool starved beside " << streamed << " bytes of noise";
    EXPECT_LT(peakResidentKiB(board.process->pid()), 64 * 1024) << "memory grew with the noise";
    const auto lines = log.lines();
    EXPECT_LT(lines.size(), 40u) << "the noise flooded the log";
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
    }
    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, AClientThatReadsNoRepliesIsCutOffOnceAndItsLaterRequestsAreNotCarriedOut) {
    const LogFile log;
    BoardSim board = startBoardSim({}, log.path());
    // A receive buffer that fills at once, a send buffer that holds many requests.
    sim::UniqueFd hog = connectLoopback(board.tcpPort, 4096, 4 * 1024 * 1024);
    const std::string hogName = localName(hog.get());
    ASSERT_TRUE(log.waitFor(hogName + " connected"));

    // While the board is stopped, as many output writes as the sockets take, each with a
    // new word: all of them wait in the board's socket when it goes on.
    board.process->signal(SIGSTOP);
    std::uint16_t word = 0;
    std::size_t whole = 0;
    for (bool full = false; !full;) {
        Bytes burst;
        for (int i = 0; i < 512; ++i) {
            word = static_cast<std::uint16_t>(word % 0xFFFF + 1);
            const Bytes frame =
                sealed({0x01, 0x06, 0x00, 0x10, static_cast<std::uint8_t>(word >> 8),
                        static_cast<std::uint8_t>(word & 0xFF)});
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        const ssize_t sent = ::send(hog.get(), burst.data(), burst.size(), MSG_DONTWAIT);
        whole += sent > 0 ? static_cast<std::size_t>(sent) / 8 : 0;
        full = sent < static_cast<ssize_t>(burst.size());
    }
    const auto lastSent = static_cast<std::uint16_t>((whole - 1) % 0xFFFF + 1);
    board.process->signal(SIGCONT);

    ASSERT_TRUE(log.waitFor(hogName + " reads no replies"));
    TcpPeer tool(board.tcpPort);
    tool.send(kReadOutputs);
    const Bytes reply = tool.receiveExactly(9);
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_NE(reply[3] | (reply[4] << 8), lastSent)
        << "the board went on with the requests of a client it had cut off";
    EXPECT_LE(log.countContaining(hogName), 3u) << "a line per request of the cut-off client";
    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, TheClientCapAdmitsANewClientRightAfterOthersHungUp) {
    BoardSim board = startBoardSim({});
    std::vector<std::unique_ptr<TcpPeer>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<TcpPeer>(board.tcpPort));
        clients.back()->send(kReadOutputs);
        ASSERT_EQ(clients.back()->receiveExactly(9).size(), 9u) << "client " << i;
    }
    // Hang-ups and the new client reach the board in the same moment.
    board.process->signal(SIGSTOP);
    clients.clear();
    TcpPeer late(board.tcpPort);
    late.send(kReadOutputs);
    board.process->signal(SIGCONT);
    EXPECT_EQ(late.receiveExactly(9), outputsReply(0x00, 0x00));
    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, AnswersFunctionsItLacksWithIllegalFunction) {
    BoardSim board = startBoardSim({});
    TcpPeer master(board.tcpPort);
    // Read input registers, then read device identification, in one segment.
    master.send(join(
        {sealed({0x01, 0x04, 0x00, 0x00, 0x00, 0x01}), sealed({0x01, 0x2B, 0x0E, 0x01, 0x00})}));
    EXPECT_EQ(master.receiveExactly(10),
              join({sealed({0x01, 0x84, 0x01}), sealed({0x01, 0xAB, 0x01})}));
    // The board goes on with what it has.
    master.send(kReadOutputs);
    EXPECT_EQ(master.receiveExactly(9), outputsReply(0x00, 0x00));
    EXPECT_EQ(board.process->stop(), 0);
}

// Out of descriptors, the board cannot take the connection waiting on its listener, which
// therefore stays readable: it must rest instead of spinning on it, and take the waiting
// clients once it may open descriptors again.
TEST(BoardSim, OutOfDescriptorsItRestsInsteadOfSpinningAndServesTheWaitingClientsAfter) {
    const LogFile log;
    BoardSim board = startBoardSim({}, log.path());
    const pid_t pid = board.process->pid();
    TcpPeer first(board.tcpPort);
    first.send(kReadOutputs);
    ASSERT_EQ(first.receiveExactly(9).size(), 9u);

    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    const rlimit full = limit;
    limit.rlim_cur = openDescriptors(pid);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    // Gaps among its descriptors may still take a few; the rest wait on the listener.
    std::vector<std::unique_ptr<TcpPeer>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<TcpPeer>(board.tcpPort));
    }
    ASSERT_TRUE(log.waitFor("accept: "));

    const double before = cpuSeconds(pid);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuSeconds(pid) - before, 0.2) << "it spun on a connection it could not take";
    EXPECT_LT(log.countContaining("accept:"), 10u) << "a log line per failed accept";

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &full, nullptr), 0);
    for (const auto& client : waiting) {
        client->send(kReadOutputs);
        EXPECT_EQ(client->receiveExactly(9), outputsReply(0x00, 0x00));
    }
    EXPECT_EQ(board.process->stop(), 0);
}

TEST(BoardSim, StartUpLineNamesEveryLink) {
    SimProcess process(BOARD_SIM_PATH, {"--listen", "127.0.0.1", "--tcp-port", "0", "--pty",
                                        "--slave", "7", "--fault", "split:20"});
    const std::string line = process.waitForLine();
    EXPECT_TRUE(std::regex_match(line, std::regex("zelkor-board-sim: TCP 127\\.0\\.0\\.1:[0-9]+, "
                                                  "serial /dev/pts/[0-9]+, slave 7, "
                                                  "fault split:20")))
        << line;
    EXPECT_EQ(process.stop(), 0);
}

// A socket of the test's own that holds a port, so the board asked for it must fail.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(fd_.get(), 1) != 0 ||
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

TEST(BoardSim, HelpMistakesAndStartFailuresGiveDistinctExitCodes) {
    const HeldPort held;
    const std::vector<std::string> loopback = {"--listen", "127.0.0.1", "--tcp-port", "0"};
    const struct {
        std::vector<std::string> args;
        int exitCode;
        bool onStdout;
        std::string says;
    } rows[] = {
        {{"--help"}, 0, true, "usage: zelkor-board-sim"},
        {{"--slave", "0"}, 2, false, "usage: zelkor-board-sim"},
        {{"--no-tcp"}, 2, false, "no link"},
        {{"--listen", "127.0.0.1", "--tcp-port", held.port()},
         1,
         false,
         "bind 127.0.0.1:" + held.port()},
        {{"--no-tcp", "--serial", "/nonexistent/ttyS9"}, 1, false, "open /nonexistent/ttyS9"},
        {{"--no-tcp", "--serial", "/dev/null"}, 1, false, "tcgetattr /dev/null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.back());
        const Finished run = runToExit(BOARD_SIM_PATH, row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_NE((row.onStdout ? run.out : run.err).find(row.says), std::string::npos)
            << "stdout: " << run.out << "\nstderr: " << run.err;
    }
}

} // namespace
} // namespace simtest
