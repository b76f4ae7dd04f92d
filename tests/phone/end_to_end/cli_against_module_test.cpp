// ampryx-cli as a user runs it against the module simulator: what it prints, how long
// it waits and what it exits with.
#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Appends '1' for each ": " followed by "on" and '0' otherwise, so "channel 1: on\nchannel 2:
// off\n" gives "10". This relies on ": " appearing only before a state.
std::string statesLine(const std::string& out) {
    // "channel 1: on\nchannel 2: off\n..." -> "10..."
    std::string bits;
    for (std::size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 1)) {
        bits += out.compare(at + 2, 2, "on") == 0 ? '1' : '0';
    }
    return bits;
}

class CliAgainstModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        // The CLI reads defaults.conf from this empty temporary folder, so no address stored
        // elsewhere can reach the tests.
        setenv("AMPRYX_CONFIG_DIR", config_.path().toUtf8().constData(), 1);
    }

    simtest::Finished cli(const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = 6s) {
        // Six seconds unless a test asks for another limit.
        return simtest::runToExit(AMPRYX_CLI_PATH, args, limit);
    }

    std::vector<std::string> at(const simtest::ModuleSim& sim, std::vector<std::string> args) {
        // Inserted at the front, so the options come before the command words.
        args.insert(args.begin(), {"--host", "127.0.0.1", "--port", std::to_string(sim.tcpPort)});
        return args;
    }

    QTemporaryDir config_;
};

// All steps go to one simulator, so states carry over. After "on 3" then "on 16", both channels
// are on, and "off 2" after "all-on" leaves only channel 2 off.
TEST_F(CliAgainstModule, CommandsSwitchTheModuleAndPrintItsSixteenStates) {
    auto sim = simtest::startModuleSim({});
    struct Step {
        std::vector<std::string> command;
        const char* states; // channel 1 first
    };
    const Step steps[] = {
        {{"on", "3"}, "0010000000000000"}, {{"on", "16"}, "0010000000000001"},
        {{"all-on"}, "1111111111111111"},  {{"off", "2"}, "1011111111111111"},
        {{"all-off"}, "0000000000000000"}, {{"status"}, "0000000000000000"},
    };
    for (const auto& s : steps) {
        const auto r = cli(at(sim, s.command));
        EXPECT_EQ(r.exitCode, 0) << s.command[0] << r.err;
        EXPECT_EQ(statesLine(r.out), s.states) << s.command[0];
        // The output must start with channel 1's line, with nothing printed before it.
        EXPECT_EQ(r.out.rfind("channel 1: ", 0), 0u) << r.out;
    }
}

TEST_F(CliAgainstModule, PulseShowsTheChannelOnAndAStatusAfterItShowsItOff) {
    auto sim = simtest::startModuleSim({});
    const auto pulse = cli(at(sim, {"pulse", "1", "1"}));
    EXPECT_EQ(pulse.exitCode, 0) << pulse.err;
    EXPECT_EQ(statesLine(pulse.out), "1000000000000000");
    // Waits 1500 ms, longer than the pulse of 1 given above, so the status that follows shows the
    // channel off again.
    std::this_thread::sleep_for(1500ms);
    const auto status = cli(at(sim, {"status"}));
    EXPECT_EQ(statesLine(status.out), "0000000000000000");
}

TEST_F(CliAgainstModule, HostComesFromTheStoredModuleAddressAndVerbosePrintsFrames) {
    auto sim = simtest::startModuleSim({});
    // No --host is given, so the only address the CLI can use is the MACIP written here.
    std::ofstream(config_.filePath("defaults.conf").toStdString())
        << "[General]\nMACIP=127.0.0.1\n";
    const auto r = cli({"-v", "--port", std::to_string(sim.tcpPort), "on", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The verbose frame trace goes to stderr, so stdout keeps only the states.
    EXPECT_NE(r.err.find("sent     01 50 CE 01 03 01 03"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("received 01 50 CE 04 00"), std::string::npos) << r.err;
}

// TCP may hand the reply over in pieces: the states printed are those of the whole
// reply, not of a first piece that already carries the status marker.
TEST_F(CliAgainstModule, AReplyInTwoPiecesPrintsTheStatesOfTheWholeReply) {
    // The simulator's "split:200" fault makes it hand the reply over in pieces.
    auto sim = simtest::startModuleSim({"--fault", "split:200"});
    const auto r = cli(at(sim, {"on", "3"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(statesLine(r.out), "0010000000000000");
}

TEST_F(CliAgainstModule, FailuresGiveAClearMessageAndExitCode) {
    auto silent = simtest::startModuleSim({"--fault", "silent"});
    const std::string silentAt = "127.0.0.1:" + std::to_string(silent.tcpPort);
    // A port that was just free: nothing listens there.
    auto gone = simtest::startModuleSim({});
    const std::uint16_t refusedPort = gone.tcpPort;
    gone.process->stop();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"silent module", at(silent, {"on", "1"}), 1, "no reply from " + silentAt + " within 3 s"},
        {"refused",
         {"--host", "127.0.0.1", "--port", std::to_string(refusedPort), "status"},
         1,
         "cannot reach 127.0.0.1:" + std::to_string(refusedPort)},
        {"no host stored", {"status"}, 1, "no module address"},
        {"bad channel", {"on", "17"}, 2, "usage: ampryx-cli"},
        {"no command", {}, 2, "usage: ampryx-cli"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = cli(c.args);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // No failure prints anything to stdout, whatever its exit code.
        EXPECT_TRUE(r.out.empty()) << c.what;
        // Usage errors exit with 2 and run-time failures with 1. Each failure with exit code 1
        // other than the silent module must return within 2 s, while the silent module waits out
        // its 3 s reply limit.
        if (c.exitCode == 1 && c.what != std::string("silent module")) {
            EXPECT_LT(took, 2s) << c.what << " must not wait for the reply time limit";
        }
    }
}

} // namespace
