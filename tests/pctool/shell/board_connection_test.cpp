// The main frame's connection to a board without any window: the monitor's flag and
// thread, the order of the worker's jobs against the close, the generations of the
// posted words, and the exit. Against the board simulator on 127.0.0.1, with the
// owner's thread played by the test (a queue it drains). Also the stress run that
// ThreadSanitizer checks.
#include "pctool/shell/board_connection.h"

#include "common/log.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPoll = "01 03 00 10 00 02 C5 CE";

// The owner's thread: what the connection posts waits here until the test runs it.
class Owner {
public:
    CBoardConnection::Post post() {
        return [this](CBoardConnection::Task task) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                tasks_.push_back(std::move(task));
            }
            wake_.notify_one();
        };
    }

    // Runs posted tasks until `done` holds or the deadline passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            std::unique_lock<std::mutex> hold(lock_);
            if (!wake_.wait_until(hold, deadline, [this] { return !tasks_.empty(); })) {
                return done();
            }
            CBoardConnection::Task task = std::move(tasks_.front());
            tasks_.pop_front();
            hold.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<CBoardConnection::Task> tasks_;
};

// Every frame sent on the links, with when.
class Wire {
public:
    CModbusLink::Trace trace() {
        return [this](const char* direction, const std::uint8_t* data, std::size_t length) {
            if (std::string(direction) != "sent") {
                return;
            }
            const std::lock_guard<std::mutex> hold(lock_);
            sent_.push_back({common::toHex(data, length), Clock::now()});
        };
    }
    struct Frame {
        std::string hex;
        Clock::time_point at;
    };
    std::vector<Frame> sent() {
        const std::lock_guard<std::mutex> hold(lock_);
        return sent_;
    }
    std::size_t count(const std::string& hex) {
        std::size_t n = 0;
        for (const Frame& f : sent()) {
            n += f.hex == hex ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex lock_;
    std::vector<Frame> sent_;
};

CBoardConnection::Target tcpTarget(const simtest::BoardSim& board) {
    CBoardConnection::Target target;
    target.address = "127.0.0.1";
    target.comMode = CBoardConnection::kComModeWifi;
    target.tcpPort = board.tcpPort;
    return target;
}

bool connectNow(CBoardConnection& connection, Owner& owner,
                const CBoardConnection::Target& target) {
    bool finished = false;
    bool ok = false;
    connection.Connect(target, [&](CBoardConnection::ConnectResult r) {
        finished = true;
        ok = r.ok;
    });
    owner.runUntil([&] { return finished; });
    return ok;
}

TEST(BoardConnection,
     ADisconnectRightAfterTheMonitorStartsStopsItAndTheLinkClosesAfterItsLastPoll) {
    auto board = simtest::startBoardSim({});
    Owner owner;
    Wire wire;
    CBoardConnection connection(owner.post());
    connection.setTrace(wire.trace());
    ASSERT_TRUE(connectNow(connection, owner, tcpTarget(board)));

    // The flag is up before the thread runs, so this Disconnect cannot be lost.
    connection.StartMonitor(1, 1, [](std::uint16_t, std::uint64_t) {});
    EXPECT_EQ(connection.m_bMonitoring.load(), 1);
    bool closed = false;
    connection.Disconnect([&] { closed = true; });
    EXPECT_EQ(connection.m_bMonitoring.load(), 0);
    ASSERT_TRUE(owner.runUntil([&] { return closed; }));
    const std::size_t polls = wire.count(kPoll);
    EXPECT_LE(polls, 1u);
    // Nothing polls a closed link.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(wire.count(kPoll), polls);
}

// With the board's FastTiming the poll ends as the reply comes, but the monitor's own
// 100 ms pause stays.
TEST(BoardConnection, PollsAboutEveryFifthOfASecondAndPostsEachWordWithItsGeneration) {
    struct Case {
        bool serial;
        bool fast;
        std::chrono::milliseconds shortestGap;
        std::chrono::milliseconds longestGap; // the serial read also waits out its timeout
    };
    for (const Case c : {Case{false, false, 175ms, 260ms}, Case{true, false, 175ms, 360ms},
                         Case{false, true, 100ms, 150ms}, Case{true, true, 100ms, 150ms}}) {
        SCOPED_TRACE(std::string(c.serial ? "pty" : "TCP") + (c.fast ? ", fast" : ""));
        auto board = simtest::startBoardSim({"--pty"});
        Owner owner;
        Wire wire;
        CBoardConnection connection(owner.post());
        connection.setTrace(wire.trace());
        CBoardConnection::Target target = tcpTarget(board);
        if (c.serial) {
            target.address = board.serialPath;
            target.comMode = 3;
        }
        target.fastTiming = c.fast;
        ASSERT_TRUE(connectNow(connection, owner, target));
        std::vector<std::uint16_t> words;
        connection.StartMonitor(1, 7, [&](std::uint16_t mask, std::uint64_t generation) {
            EXPECT_EQ(generation, 7u);
            words.push_back(mask);
        });
        // DO5 closed from outside, through the same board.
        bool switched = false;
        connection.RunOnLink(
            [](CModbusLink& link, std::mutex& lock) {
                EXPECT_TRUE(switchOutput(link, lock, 1, 4, true, PulseSetting{}).ok);
            },
            [&] { switched = true; });
        ASSERT_TRUE(owner.runUntil([&] { return switched && words.size() >= 6; }));
        EXPECT_EQ(words.back(), 0x0010);

        const std::vector<Wire::Frame> sent = wire.sent();
        std::vector<Clock::time_point> polls;
        for (const auto& f : sent) {
            if (f.hex == kPoll) {
                polls.push_back(f.at);
            }
        }
        ASSERT_GE(polls.size(), 5u);
        // A poll is a request, the link's fixed wait (80 ms TCP, 100 ms serial; with fast
        // timing the reply's own time) and the monitor's 100 ms pause; the switch takes
        // one turn at the lock, so the median gap is the poll's own.
        std::vector<Clock::duration> gaps;
        for (std::size_t i = 1; i < polls.size(); ++i) {
            gaps.push_back(polls[i] - polls[i - 1]);
        }
        std::sort(gaps.begin(), gaps.end());
        const auto median = gaps[gaps.size() / 2];
        EXPECT_GE(median, c.shortestGap);
        EXPECT_LE(median, c.longestGap);
        bool closed = false;
        connection.Disconnect([&] { closed = true; });
        ASSERT_TRUE(owner.runUntil([&] { return closed; }));
    }
}

TEST(BoardConnection, JobsQueuedBeforeADisconnectGoOutAndLaterOnesFindNoLink) {
    auto board = simtest::startBoardSim({});
    Owner owner;
    Wire wire;
    CBoardConnection connection(owner.post());
    connection.setTrace(wire.trace());
    ASSERT_TRUE(connectNow(connection, owner, tcpTarget(board)));
    connection.StartMonitor(1, 1, [](std::uint16_t, std::uint64_t) {});

    int ran = 0;
    int done = 0;
    auto allOn = [&](CModbusLink& link, std::mutex& lock) {
        ++ran;
        setAllOutputs(link, lock, 1, true);
    };
    connection.RunOnLink(allOn, [&] { ++done; });
    bool closed = false;
    connection.Disconnect([&] { closed = true; });
    connection.RunOnLink(allOn, [&] { ++done; });
    ASSERT_TRUE(owner.runUntil([&] { return closed && done == 2; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(wire.count("01 06 00 10 FF FF 89 BF"), 1u);
}

TEST(BoardConnection, ExitDuringAPollOnASilentBoardWaitsForThatReceiveOnlyAndPostsNothingAfter) {
    auto board = simtest::startBoardSim({"--fault", "silent"});
    Owner owner;
    Wire wire;
    int posted = 0;
    auto connection = std::make_unique<CBoardConnection>([&](CBoardConnection::Task task) {
        ++posted;
        owner.post()(std::move(task));
    });
    connection->setTrace(wire.trace());
    ASSERT_TRUE(connectNow(*connection, owner, tcpTarget(board)));
    connection->StartMonitor(1, 1, [](std::uint16_t, std::uint64_t) {});
    const auto firstPoll = Clock::now() + 3s;
    while (wire.count(kPoll) == 0 && Clock::now() < firstPoll) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(wire.count(kPoll), 1u);

    const auto start = Clock::now();
    connection->Shutdown();
    // The receive under way ends by its watchdog (1 to 2 s), never on a closed socket.
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_EQ(connection->m_bMonitoring.load(), 0);
    const int postedAtExit = posted;
    connection.reset();
    EXPECT_EQ(posted, postedAtExit);
    EXPECT_EQ(wire.count(kPoll), 1u);
}

// Connect, disconnect at once, clicks around both, many times over; ThreadSanitizer
// watches the flags, the link and the threads.
TEST(BoardConnection, StressOfConnectImmediateDisconnectAndClicks) {
    auto board = simtest::startBoardSim({});
    Owner owner;
    CBoardConnection connection(owner.post());
    std::uint64_t generation = 0;
    int stale = 0;
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(connectNow(connection, owner, tcpTarget(board))) << round;
        const std::uint64_t mine = ++generation;
        connection.StartMonitor(1, mine, [&](std::uint16_t, std::uint64_t g) {
            if (g != generation) {
                ++stale; // the owner drops these
            }
        });
        int clicks = 0;
        for (int k = 0; k < 3; ++k) {
            connection.RunOnLink(
                [k](CModbusLink& link, std::mutex& lock) {
                    switchOutput(link, lock, 1, k, true, PulseSetting{});
                },
                [&] { ++clicks; });
        }
        if (round % 3 == 0) {
            owner.runUntil([] { return false; }, 250ms); // let some polls through
        }
        ++generation;
        bool closed = false;
        connection.Disconnect([&] { closed = true; });
        connection.RunOnLink([](CModbusLink&, std::mutex&) { ADD_FAILURE() << "no link"; },
                             [&] { ++clicks; });
        ASSERT_TRUE(owner.runUntil([&] { return closed && clicks == 4; })) << round;
        EXPECT_EQ(connection.m_bMonitoring.load(), 0);
    }
    // Words polled before a Disconnect but handed over after it are the ones the owner
    // must drop; whether any arrived so late varies from run to run.
    SUCCEED() << stale << " stale words";
}

} // namespace
