// ampryx-cli's UDP modes against the simulators, on the devices' own ports: discovery
// by broadcast, and switching a module through the relay server. The phone's port 6000
// and the modules' port 5000 are fixed, so these run only in the namespace that
// scripts/netns makes, where a broadcast loops back and reaches no real network.
#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kMac = "a0b1c2d3e4f5";

bool inTestNamespace() {
    const char* ns = std::getenv("AMPRYX_NETNS");
    return ns != nullptr && std::string(ns) == "1";
}

std::string statesOf(const std::string& out) {
    std::string bits;
    for (std::size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 1)) {
        bits += out.compare(at + 2, 2, "on") == 0 ? '1' : '0';
    }
    return bits;
}

class CliOverUdp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inTestNamespace()) {
            GTEST_SKIP() << "binds ports 5000/6000 and broadcasts: run under scripts/netns";
        }
        ASSERT_TRUE(config_.isValid());
        setenv("AMPRYX_CONFIG_DIR", config_.path().toUtf8().constData(), 1);
        // The phone side of the namespace's veth pair plays the Wi-Fi interface.
        setenv("AMPRYX_WIFI_INTERFACE", "ampryx0", 1);
    }

    static simtest::Finished cli(const std::vector<std::string>& args) {
        return simtest::runToExit(AMPRYX_CLI_PATH, args, 8s);
    }

    QTemporaryDir config_;
};

TEST_F(CliOverUdp, DiscoverListsTheModuleThatAnswersTheBroadcast) {
    auto module =
        simtest::startModuleSim({"--listen", "0.0.0.0", "--udp-port", "5000", "--mac", kMac});
    ASSERT_NE(module.udpPort, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto r = cli({"discover", "--seconds", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The module answers from the address the probe reached it on, the phone's own.
    EXPECT_EQ(r.out, std::string(kMac) + " 10.77.0.1\n");
    // It listens for the whole time rather than stopping at the first answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(CliOverUdp, DiscoverWithoutAWifiAddressSaysSo) {
    setenv("AMPRYX_WIFI_INTERFACE", "ampryx-none0", 1);
    const auto r = cli({"discover"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no Wi-Fi address"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST_F(CliOverUdp, RelayModeSwitchesTheModuleThroughTheServer) {
    auto server = simtest::startRelayServer({});
    ASSERT_NE(server.port, 0);
    const std::string relayAt = "127.0.0.1:" + std::to_string(server.port);
    auto module = simtest::startModuleSim(
        {"--mac", kMac, "--relay-server", relayAt, "--register-interval", "1"});
    ASSERT_NE(module.tcpPort, 0);

    // The module registers at start; give the server a moment to learn it.
    simtest::Finished r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = cli({"--relay", relayAt, "--mac", "A0B1C2D3E4F5", "on", "2"});
        if (r.exitCode == 0) {
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(statesOf(r.out), "0100000000000000");
    EXPECT_NE(r.out.find("channel 2: on\n"), std::string::npos);

    // The same output as direct mode, from the module's own state.
    const auto direct =
        cli({"--host", "127.0.0.1", "--port", std::to_string(module.tcpPort), "status"});
    EXPECT_EQ(direct.out, r.out);
}

TEST_F(CliOverUdp, RelayModeFailuresAreClear) {
    auto server = simtest::startRelayServer({});
    const std::string relayAt = "127.0.0.1:" + std::to_string(server.port);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"unregistered module",
         {"--relay", relayAt, "--mac", "000000000001", "on", "2"},
         1,
         "no reply from 000000000001 through "},
        {"MAC of 10 digits",
         {"--relay", relayAt, "--mac", "a0b1c2d3e4", "on", "2"},
         2,
         "--mac must be 12 hex digits"},
        {"no MAC stored", {"--relay", relayAt, "on", "2"}, 2, "needs the module's MAC"},
    };
    for (const auto& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what;
    }
}

} // namespace
