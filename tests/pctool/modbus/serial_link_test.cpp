// CModbusLink's serial side through a pseudo-terminal: opening and its failures, raw
// bytes both ways, the read rule and the purge after every read.
#include "pctool/modbus/modbus_link.h"
#include "pctool/modbus/serial_line.h"
#include "tests/pctool/modbus/test_peers.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peers::Bytes;
using peers::hex;
using peers::secondsSince;
using Clock = std::chrono::steady_clock;
using E = CModbusLink::SerialOpenError;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A folder of its own, removed with what is in it.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/zelkor-serial-XXXXXX";
        path = ::mkdtemp(name);
        ::chmod(path.c_str(), 0755);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(link.OpenSerial(pty.path(), 9600), 1) << link.serialOpenErrorText();
    }

    peers::Pty pty;
    CModbusLink link;
};

TEST(SerialPortSetting, NamesTheDevice) {
    struct Row {
        const char* address;
        const char* path;
    };
    const std::vector<Row> rows = {
        {"", "/dev/ttyS0"},           {"1", "/dev/ttyS0"},
        {"3", "/dev/ttyS2"},          {"12x", "/dev/ttyS11"},
        {"ttyUSB0", "/dev/ttyUSB0"},  {"0", "/dev/0"},
        {"/dev/pts/7", "/dev/pts/7"}, {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CModbusLink::serialDevicePath(r.address), r.path) << '"' << r.address << '"';
    }
}

TEST(SerialOpen, FailuresSayWhy) {
    TempDir dir;
    const std::string plainFile = dir.path + "/not-a-port";
    std::ofstream(plainFile) << "x";
    peers::Pty pty;
    ASSERT_TRUE(pty.ok());

    struct Row {
        std::string address;
        int baud;
        E error;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"ttyZelkor9", 9600, E::NotFound, "no such serial port: /dev/ttyZelkor9"},
        {dir.path + "/ttyUSB9", 9600, E::NotFound, "no such serial port: " + dir.path + "/ttyUSB9"},
        {plainFile, 9600, E::Other, "not a serial port: " + plainFile},
        {pty.path(), 1234, E::Other, "unsupported baud rate 1234 on " + pty.path()},
    };
    for (const Row& r : rows) {
        CModbusLink link;
        EXPECT_EQ(link.OpenSerial(r.address, r.baud), 0) << r.address;
        EXPECT_EQ(link.serialOpenError(), r.error) << r.address;
        EXPECT_EQ(link.serialOpenErrorText(), r.text) << r.address;
    }
}

TEST(SerialOpen, APortHeldByAnotherLinkIsBusyUntilItCloses) {
    peers::Pty pty;
    ASSERT_TRUE(pty.ok());
    CModbusLink first;
    ASSERT_EQ(first.OpenSerial(pty.path(), 9600), 1);
    CModbusLink second;
    EXPECT_EQ(second.OpenSerial(pty.path(), 9600), 0);
    EXPECT_EQ(second.serialOpenError(), E::Busy);
    EXPECT_EQ(second.serialOpenErrorText(),
              "port in use: another program has " + pty.path() + " open");
    first.Close();
    EXPECT_EQ(second.OpenSerial(pty.path(), 9600), 1);
    EXPECT_EQ(second.serialOpenError(), E::None);
    EXPECT_EQ(second.serialOpenErrorText(), "");
}

TEST(SerialOpen, InTcpModeTouchesNoPort) {
    CModbusLink link;
    link.tcpMode = 1;
    EXPECT_EQ(link.OpenSerial("/no/such/port", 9600), 1);
    EXPECT_EQ(link.serialOpenError(), E::None);
}

// A refused port names its group and the command that joins it, when joining would help;
// a port its group may not open either sends the user to the administrator. Root opens
// any file, so the refusal is shown from a child that gave up root.
TEST(SerialOpen, PermissionDeniedSaysHowToGetAccess) {
    const bool root = ::geteuid() == 0;
    struct Row {
        mode_t groupBits;
        bool joiningHelps;
    };
    for (const Row& r : {Row{0060, true}, Row{0, false}}) {
        TempDir dir;
        const std::string port = dir.path + "/ttyUSB0";
        std::ofstream(port) << "";
        if (root) {
            // The owner's bits keep the port from the child, which is no longer root.
            const group* dialout = ::getgrnam("dialout");
            ASSERT_EQ(::chown(port.c_str(), 0, dialout != nullptr ? dialout->gr_gid : 0), 0);
            ASSERT_EQ(::chmod(port.c_str(), 0600 | r.groupBits), 0);
        } else {
            // The owner's (empty) bits are the ones that count for the owner.
            ASSERT_EQ(::chmod(port.c_str(), r.groupBits), 0);
        }
        struct stat st {};
        ASSERT_EQ(::stat(port.c_str(), &st), 0);
        const group* owner = ::getgrgid(st.st_gid);
        ASSERT_NE(owner, nullptr);
        const std::string name = owner->gr_name;
        const std::string expected =
            r.joiningHelps ? "permission denied on " + port + ": add the user to the group " +
                                 name + " (sudo usermod -aG " + name + " $USER), then log in again"
                           : "permission denied on " + port +
                                 ": not even its group may open it; ask the administrator for "
                                 "access";

        const auto attempt = [&] {
            CModbusLink link;
            const bool ok = link.OpenSerial(port, 9600) == 0 &&
                            link.serialOpenError() == E::PermissionDenied &&
                            link.serialOpenErrorText() == expected;
            if (!ok) {
                std::fprintf(stderr, "got error %d, text \"%s\"\n",
                             static_cast<int>(link.serialOpenError()),
                             link.serialOpenErrorText().c_str());
            }
            return ok;
        };
        if (!root) {
            EXPECT_TRUE(attempt()) << std::oct << r.groupBits;
            continue;
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(2);
            }
            ::_exit(attempt() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "group bits " << std::oct << r.groupBits
                                          << ": 1: wrong error, 2: could not drop root";
    }
}

TEST_F(SerialLink, BytesPassRawBothWays) {
    // Line-control characters a cooked tty would eat or translate: ^C, CR, LF, XON/XOFF,
    // DEL, ^D.
    const Bytes frame = hex("03 0D 0A 11 13 7F 04 FF");
    EXPECT_EQ(link.Send(frame.data(), static_cast<int>(frame.size())), 8);
    EXPECT_EQ(pty.read(100ms), frame);

    pty.write(frame);
    std::uint8_t buf[8] = {};
    const auto start = Clock::now();
    EXPECT_EQ(link.Receive(buf, 8), 8);
    // `length` bytes end the read at once, with no wait for the gap.
    EXPECT_LT(secondsSince(start), 0.08);
    EXPECT_EQ(Bytes(buf, buf + 8), frame);
}

TEST_F(SerialLink, AGapOf100MsEndsTheReadAndShorterGapsDoNot) {
    std::thread board([&] {
        pty.write(hex("01 03 04"));
        std::this_thread::sleep_for(30ms);
        pty.write(hex("00 80 00"));
    });
    std::uint8_t buf[16] = {};
    const auto start = Clock::now();
    const int n = link.Receive(buf, 16);
    const double elapsed = secondsSince(start);
    board.join();
    EXPECT_EQ(n, 6);
    EXPECT_EQ(Bytes(buf, buf + 6), hex("01 03 04 00 80 00"));
    EXPECT_GE(elapsed, 0.125); // 30 ms between the pieces, then the 100 ms gap
    EXPECT_LT(elapsed, 0.35);
}

TEST_F(SerialLink, NothingComingReturns0After500MsPlus1MsPerByteWithoutSpinning) {
    std::uint8_t buf[100] = {};
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    EXPECT_EQ(link.Receive(buf, 100), 0);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.595);
    EXPECT_LT(elapsed, 0.75);
    // A spinning wait would take most of a core.
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.15 * elapsed);
}

TEST_F(SerialLink, ATrickleThatNeverPausesEndsAtTheTotalLimit) {
    std::atomic<bool> stop{false};
    // A byte every 10 ms: far inside the 100 ms gap even on a busy machine.
    std::thread board([&] {
        while (!stop.load()) {
            pty.write(hex("55"));
            std::this_thread::sleep_for(10ms);
        }
    });
    std::uint8_t buf[100] = {};
    const auto start = Clock::now();
    const int n = link.Receive(buf, 100);
    const double elapsed = secondsSince(start);
    stop.store(true);
    board.join();
    EXPECT_GE(elapsed, 0.595); // 500 ms + 100 x 1 ms
    EXPECT_LT(elapsed, 0.75);
    EXPECT_GE(n, 10);
    EXPECT_LT(n, 100);
}

TEST_F(SerialLink, BytesBeyondTheLengthArePurgedAndLaterOnesAreRead) {
    pty.write(hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14"));
    std::this_thread::sleep_for(30ms); // all 20 bytes are waiting before the read
    std::uint8_t buf[16] = {};
    EXPECT_EQ(link.Receive(buf, 16), 16);
    EXPECT_EQ(buf[15], 0x10);

    std::uint8_t next[4] = {};
    EXPECT_EQ(link.Receive(next, 1), 0) << "the surplus 11..14 reached the next read";

    pty.write(hex("A1 A2 A3 A4"));
    EXPECT_EQ(link.Receive(next, 4), 4);
    EXPECT_EQ(Bytes(next, next + 4), hex("A1 A2 A3 A4"));
}

// Reply-driven on the real line: the read ends when the reply is whole, not at the
// 100 ms wait, and what came beyond it is purged as after the fixed read.
TEST_F(SerialLink, AFastReadEndsWithTheWholeReplyAndPurgesTheSurplus) {
    link.setFastTiming(true);
    std::thread board([&] {
        const Bytes request = pty.read(20ms);
        (void)request;
        pty.write(hex("01 03 04 00 80"));
        std::this_thread::sleep_for(10ms);
        pty.write(hex("00 00 FB DB EE EE"));
    });
    std::uint8_t data[4] = {};
    const auto start = Clock::now();
    const int n = link.ReadRegisters(1, 16, 2, data, sizeof data);
    const double elapsed = secondsSince(start);
    board.join();
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Bytes(data, data + 4), hex("00 80 00 00"));
    // The 20 ms the stand-in listens and the 10 ms split only; the fixed wait and the
    // read's 100 ms gap would take 200 ms and more.
    EXPECT_LT(elapsed, 0.15);
    std::uint8_t next[2] = {};
    EXPECT_EQ(link.Receive(next, 2), 0) << "the surplus EE EE reached the next read";
}

// Fast requests on the real line, against a board that sends its reply one byte per
// character time as a 9600-baud line does, then perhaps a tail nobody asked for: each
// request leaves only once the line has been quiet for the inter-frame gap since the
// board's last byte, the tail's included.
TEST_F(SerialLink, FastRequestsLeaveOnlyAfterTheFrameGapSinceTheBoardsLastByte) {
    link.setFastTiming(true);
    const int master = pty.master();
    const auto requestWaiting = [master](std::chrono::milliseconds within) {
        pollfd p{master, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
    };
    for (const std::size_t tail : {0u, 3u}) {
        SCOPED_TRACE("tail of " + std::to_string(tail) + " bytes");
        std::vector<Clock::duration> quiet; // from the board's last byte to the next request
        std::thread board([&] {
            Clock::time_point lastByte{};
            for (int i = 0; i < 3; ++i) {
                Bytes request;
                while (request.size() < 8 && requestWaiting(1000ms)) {
                    std::uint8_t buf[16];
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n <= 0) {
                        return;
                    }
                    request.insert(request.end(), buf, buf + n);
                }
                if (request.size() < 8) {
                    return;
                }
                if (i > 0) {
                    quiet.push_back(Clock::now() - lastByte);
                }
                Bytes reply = hex("01 03 04 00 80 00 00 FB DB");
                reply.insert(reply.end(), tail, 0xEE);
                for (const std::uint8_t byte : reply) {
                    if (requestWaiting(0ms)) {
                        break; // the link did not wait for the rest: measured from here
                    }
                    pty.write({byte});
                    lastByte = Clock::now();
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
        for (int i = 0; i < 3; ++i) {
            std::uint8_t data[4] = {};
            EXPECT_EQ(link.ReadRegisters(1, 16, 2, data, sizeof data), 4) << i;
        }
        board.join();
        ASSERT_EQ(quiet.size(), 2u);
        for (const Clock::duration q : quiet) {
            EXPECT_GE(q, modbus::frameGap(9600));
        }
    }
}

TEST(SerialTransactions, AFastReadHoldsFiveRegistersAtMostSoTheClockNeedsTheSlowRead) {
    peers::ScriptedBoard::Responder clock = [](const Bytes&) {
        return peers::ScriptedBoard::answer(
            peers::readReply(1, hex("DD 07 05 0E 08 1E 00 00 00 00 00 00 00 00 00 00")));
    };
    peers::ScriptedBoard board(peers::ScriptedBoard::Transport::Serial, clock);
    CModbusLink serial;
    ASSERT_EQ(serial.OpenSerial(board.serialPath(), 9600), 1);
    serial.setPause([](std::chrono::milliseconds) {});
    std::uint8_t data[16] = {};
    // The 21-byte reply is cut at 16 bytes and fails its CRC; the rest is purged.
    EXPECT_EQ(serial.ReadRegisters(1, 112, 8, data, sizeof data), 0);
    EXPECT_EQ(serial.ReadRegistersSlow(1, 112, 8, data, sizeof data), 16);
    EXPECT_EQ(data[0], 0xDD);
    EXPECT_EQ(data[5], 0x1E);
}

} // namespace
