// zelkor-cli --fast against the board simulator over TCP and a pty: for each of the
// board's faults, the same commands with the fixed waits and with reply-driven timing
// print the same, exit the same and put the same frames on the wire. A late reply still
// within the fixed wait is read; one beyond it fails, or is read by the receive's own
// limits, exactly as before.
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

enum class Link { Tcp, Serial };

// A throwaway folder for the simulators' logs.
struct LogFolder {
    std::string path;
    LogFolder() {
        char pattern[] = "/tmp/zelkor-fast-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made != nullptr ? made : "/tmp";
    }
    ~LogFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The frames the board received, in order, as its -v log shows them ("in  LINK: HEX").
std::vector<std::string> framesIn(const std::string& logPath) {
    std::ifstream in(logPath);
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("] in  ");
        const auto colon = line.find(": ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && colon != std::string::npos) {
            frames.push_back(line.substr(colon + 2));
        }
    }
    return frames;
}

struct Session {
    std::vector<simtest::Finished> results;
    std::vector<std::string> frames;
};

// The time from each request to the read of its reply, summed over what -v printed
// ("(12.34 ms after the request)"): the waits alone, free of process start-up.
double replyMilliseconds(const Session& run) {
    static const std::string kAfter = " ms after the request)";
    double sum = 0;
    for (const simtest::Finished& result : run.results) {
        for (std::size_t at = result.err.find(kAfter); at != std::string::npos;
             at = result.err.find(kAfter, at + 1)) {
            const std::size_t open = result.err.rfind('(', at);
            if (open != std::string::npos) {
                sum += std::strtod(result.err.c_str() + open + 1, nullptr);
            }
        }
    }
    return sum;
}

Session runAgainst(const std::vector<std::string>& simArgs, Link link,
                   const std::vector<std::vector<std::string>>& commands, bool fast,
                   const std::string& logPath) {
    std::vector<std::string> args{"--pty", "-v"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    auto board = simtest::startBoardSim(args, logPath);
    Session run;
    for (const auto& command : commands) {
        std::vector<std::string> cli;
        if (link == Link::Tcp) {
            cli = {"--tcp", "127.0.0.1:" + std::to_string(board.tcpPort)};
        } else {
            cli = {"--serial", board.serialPath};
        }
        // -v: each reply's line says how long after its request it was read.
        cli.push_back("-v");
        if (fast) {
            cli.push_back("--fast");
        }
        cli.insert(cli.end(), command.begin(), command.end());
        run.results.push_back(simtest::runToExit(ZELKOR_CLI_PATH, cli, 10s));
    }
    // Stopped before the log is read, so every frame it received is in it.
    board.process->stop();
    run.frames = framesIn(logPath);
    return run;
}

TEST(ZelkorCliFast, EveryFaultGivesTheSameResultsAndFramesAsTheFixedWaits) {
    const std::vector<std::string> on3{"on", "3"};
    const std::vector<std::string> status{"status"};
    const std::vector<std::string> setClock{"set-clock", "2013-05-14T08:30:00"};
    struct Case {
        std::vector<std::string> sim;
        Link link;
        std::vector<std::vector<std::string>> commands;
    };
    const std::vector<Case> cases = {
        {{"--fault", "none"}, Link::Tcp, {on3, {"all-off"}}},
        {{"--fault", "none", "--records", "3"}, Link::Serial, {on3, setClock, {"logic-list"}}},
        // Late, but within the fixed wait: read, and sooner.
        {{"--fault", "late:40"}, Link::Tcp, {status}},
        {{"--fault", "late:40"}, Link::Serial, {on3}},
        // Past the wait, within the receive's own limits: read by the receive.
        {{"--fault", "late:300"}, Link::Tcp, {status}},
        {{"--fault", "late:300"}, Link::Serial, {status}},
        // Past everything: fails as before.
        {{"--fault", "late"}, Link::Tcp, {status}},
        {{"--fault", "late"}, Link::Serial, {status}},
        {{"--fault", "split"}, Link::Tcp, {status}},
        {{"--fault", "split"}, Link::Serial, {setClock}},
        // Still short when the wait ends: what came is judged, as the fixed read judges it.
        {{"--fault", "split:150"}, Link::Tcp, {status}},
        {{"--fault", "bad-crc"}, Link::Tcp, {status}},
        {{"--fault", "exception"}, Link::Tcp, {on3}},
        {{"--fault", "exception"}, Link::Serial, {{"clear-logic"}}},
        {{"--fault", "silent"}, Link::Tcp, {status}},
        {{"--fault", "silent"}, Link::Serial, {setClock}},
        {{"--fault", "bad-crc"}, Link::Serial, {status}},
        {{"--fault", "extra"}, Link::Tcp, {on3}},
        {{"--fault", "wrong-slave"}, Link::Serial, {on3}},
        {{"--fault", "silent:record:1", "--records", "3"}, Link::Serial, {{"logic-list"}}},
    };
    LogFolder logs;
    int n = 0;
    for (const Case& c : cases) {
        const std::string what =
            c.sim[1] + (c.link == Link::Tcp ? " over TCP" : " over serial") + ": ";
        const std::string log = logs.path + "/" + std::to_string(n++);
        const Session fixed = runAgainst(c.sim, c.link, c.commands, false, log + "-fixed");
        const Session fast = runAgainst(c.sim, c.link, c.commands, true, log + "-fast");
        ASSERT_EQ(fixed.results.size(), fast.results.size());
        for (std::size_t i = 0; i < fixed.results.size(); ++i) {
            const std::string step = what + c.commands[i][0];
            EXPECT_EQ(fast.results[i].exitCode, fixed.results[i].exitCode)
                << step << "\nfixed: " << fixed.results[i].err << "\nfast: " << fast.results[i].err;
            EXPECT_EQ(fast.results[i].out, fixed.results[i].out) << step;
        }
        EXPECT_FALSE(fixed.frames.empty()) << what;
        EXPECT_EQ(fast.frames, fixed.frames) << what;
        // A board that answers at once is not waited for: the fixed waits of these
        // commands come to a quarter of a second and more.
        if (c.sim[1] == "none") {
            const double fixedMs = replyMilliseconds(fixed);
            EXPECT_GE(fixedMs, 240) << what;
            EXPECT_LT(replyMilliseconds(fast), 0.5 * fixedMs) << what;
        }
    }
}

} // namespace
