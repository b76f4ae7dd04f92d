// ampryx-cli provision and provision-ap against the module simulator on the devices' own
// ports (6001, 5001, 5000, 6000, 4002), so only in the namespace of scripts/netns, where
// the phone's "Wi-Fi" is ampryx0 (10.77.0.1) and the module joins as 10.77.0.2.
#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Given to the simulator as its --mac, and expected both in the CLI's output and as MacAdress in
// defaults.conf.
constexpr const char* kMac = "001a2b3c4d5e";

// Only the exact value "1" counts; any other value or an unset variable makes the fixture skip.
bool inTestNamespace() {
    const char* ns = std::getenv("AMPRYX_NETNS");
    return ns != nullptr && std::string(ns) == "1";
}

// A missing file reads as an empty string. After the file has been removed, defaults() therefore
// finds no stored keys.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // stay valid after the variable changes. name_ keeps only the pointer, so the name must
    // outlive the object; string literals do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class CliProvision : public ::testing::Test {
protected:
    // The ScopedEnv members are optionals so they are set only after the skip check. Each is
    // undone when the fixture is destroyed after every test.
    void SetUp() override {
        if (!inTestNamespace()) {
            GTEST_SKIP()
                << "binds the devices' fixed ports and broadcasts: run under scripts/netns";
        }
        ASSERT_TRUE(dir_.isValid());
        // The CLI reads and writes defaults.conf in this folder, which is what defaults()
        // inspects.
        config_.emplace("AMPRYX_CONFIG_DIR", dir_.path().toStdString());
        interface_.emplace("AMPRYX_WIFI_INTERFACE", "ampryx0");
        ssid_.emplace("AMPRYX_WIFI_SSID", "HomeNet");
    }

    // The module simulator on its real ports, its log in the test's folder.
    std::unique_ptr<simtest::SimProcess> startModule(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--mac", kMac};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<simtest::SimProcess>(MODULE_SIM_PATH, args, logPath());
        // An empty first line from the simulator fails the test and prints its log, since later
        // steps need it running on the fixed ports.
        EXPECT_FALSE(sim->waitForLine().empty()) << fileText(logPath());
        return sim;
    }

    std::string logPath() const { return dir_.filePath("module.log").toStdString(); }
    std::string defaults() const { return fileText(dir_.filePath("defaults.conf").toStdString()); }

    static simtest::Finished cli(const std::vector<std::string>& args) {
        // Each CLI run is given at most 15 s.
        return simtest::runToExit(AMPRYX_CLI_PATH, args, 15s);
    }

    QTemporaryDir dir_;
    std::optional<ScopedEnv> config_;
    std::optional<ScopedEnv> interface_;
    std::optional<ScopedEnv> ssid_;
};

TEST_F(CliProvision, OneKeyPrintsAndStoresTheModuleOnceItAnswersAndReports) {
    struct Case {
        const char* fault;
        int exitCode;
        std::string out;
        const char* err;
        bool macStored;
        bool addressStored;
    };
    const Case cases[] = {
        {"none", 0, std::string(kMac) + " 10.77.0.2\n", "", true, true},
        {"no-ack", 1, "", "no module answered within 1.5 s", false, false},
        {"short-ack", 1, "", "no module answered within 1.5 s", false, false},
        // A report heard before the acknowledgement names no module we set up.
        {"early-report", 1, "", "001a2b3c4d5e acknowledged but did not report", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Removed before each case so a store left by an earlier case cannot satisfy this case's
        // MacAdress and MACIP checks.
        std::remove(dir_.filePath("defaults.conf").toStdString().c_str());
        auto module = startModule(
            {"--one-key", "--joined-address", "10.77.0.2", "--provision-fault", c.fault});
        // The success case gets 10 s. The failing cases get 1.5 s, the same figure their expected
        // message reports. The spaces around " secret " are there for the trimming check on the
        // module's log below.
        const auto r = cli(
            {"provision", "--password", " secret ", "--seconds", c.exitCode == 0 ? "10" : "1.5"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        const std::string stored = defaults();
        // For "early-report" the MAC is stored but the address is not, so the two keys are checked
        // separately.
        EXPECT_EQ(stored.find("MacAdress=001a2b3c4d5e") != std::string::npos, c.macStored)
            << stored;
        EXPECT_EQ(stored.find("MACIP=10.77.0.2") != std::string::npos, c.addressStored) << stored;
        // The module is stopped before its log is read, and before the next case starts a new one
        // on the same ports.
        EXPECT_EQ(module->stop(), 0);
        // The SSID of the joined network, the password trimmed, this machine's address.
        EXPECT_NE(
            fileText(logPath()).find("ssid \"HomeNet\", password \"secret\", phone 10.77.0.1"),
            std::string::npos)
            << fileText(logPath());
    }
}

TEST_F(CliProvision, OneKeyRefusalsAndMissingWifi) {
    // 108 characters of password plus the 7 of "HomeNet" make 115, one over the 114 the message
    // allows.
    auto r = cli({"provision", "--ssid", "HomeNet", "--password", std::string(108, 'p')});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("WiFi名称和密码加起来不能超过114个字符"), std::string::npos) << r.err;
    // An SSID with a non-ASCII letter is refused with the letters-only message.
    r = cli({"provision", "--ssid", "Café", "--password", "pw"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("只能包含英文字母"), std::string::npos) << r.err;

    // Port 5001 held by another program (the app's own attempt, say): said at once, not
    // after the whole wait.
    {
        const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(holder, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(5001);
        ASSERT_EQ(inet_pton(AF_INET, "10.77.0.1", &at.sin_addr), 1);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        const auto start = Clock::now();
        r = cli({"provision", "--ssid", "HomeNet", "--password", "pw", "--seconds", "20"});
        ::close(holder);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("cannot broadcast from 10.77.0.1 port 5001"), std::string::npos)
            << r.err;
        EXPECT_LT(Clock::now() - start, 10s);
    }

    // Overrides the fixture's interface for the rest of this test. It is undone at the end of the
    // test, before the fixture restores its own value.
    ScopedEnv noWifi("AMPRYX_WIFI_INTERFACE", "ampryx-none0");
    r = cli({"provision", "--password", "pw"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no Wi-Fi address"), std::string::npos) << r.err;
}

TEST_F(CliProvision, SoftApSendsTheCommandAndQueriesEachModuleOnce) {
    // A module that answers "AT@" with another discovery reply: one query all the same.
    auto module = startModule({"--soft-ap", "--query-reply", "discovery"});
    // An SSID with a space and a password with semicolons are expected to reach the module
    // unchanged, as the log check below shows.
    const auto r = cli({"provision-ap", "--ssid", "Home Net", "--password", "a;;b"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kMac) + "\n");
    EXPECT_NE(defaults().find("MacAdress=001a2b3c4d5e"), std::string::npos);
    // Let a looping exchange show itself, if there were one.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(module->stop(), 0);
    const std::string log = fileText(logPath());
    EXPECT_NE(log.find("ssid \"Home Net\", password \"a;;b\""), std::string::npos) << log;
    // Counts every occurrence by restarting the search one character past the last match. More
    // than one query would mean the discovery-shaped reply was answered again.
    std::size_t queries = 0;
    for (auto at = log.find("query AT@"); at != std::string::npos;
         at = log.find("query AT@", at + 1)) {
        ++queries;
    }
    EXPECT_EQ(queries, 1u) << log;
}

TEST_F(CliProvision, SoftApWithoutAModuleTimesOut) {
    const auto start = Clock::now();
    // With no module running, the CLI must fail with the probe message only after the full 1 s it
    // was given.
    const auto r = cli({"provision-ap", "--ssid", "Home", "--password", "pw", "--seconds", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no module answered the set-up probe"), std::string::npos) << r.err;
    EXPECT_GE(Clock::now() - start, 1s);
}

} // namespace
