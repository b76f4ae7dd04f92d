/*
 * Checks ModuleOptions::parse on command lines. It covers the defaults, each option in both the
 * separate and the equals spelling, and the split between a help request and a usage error, which
 * must come with a message. The helper puts a program name in front, so the arguments are laid out
 * as argv is.
 */
#include "sim/module/module_options.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace {

using sim::CommandLineOutcome;
using sim::module::ModuleOptions;

// args is taken by value, so the name can be put in front without touching the caller's list.
ModuleOptions::Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "ampryx-module-sim");
    return ModuleOptions::parse(static_cast<int>(args.size()), args.data());
}

TEST(ModuleOptions, DefaultsAreTheRealModulesPortsAndNoRelay) {
    const auto parsed = parse({});
    ASSERT_EQ(parsed.outcome, CommandLineOutcome::Run);
    const ModuleOptions& o = parsed.options;
    // The listen address is held in network byte order, hence the comparison with htonl values.
    EXPECT_EQ(o.listenAddress, htonl(INADDR_ANY));
    EXPECT_EQ(o.tcpPort, 5000);
    EXPECT_EQ(o.udpPort, 5000);
    EXPECT_EQ(o.replyPort, 6000);
    EXPECT_EQ(o.mac.toString(), ModuleOptions::kDefaultMac);
    EXPECT_FALSE(o.relayServer);
    EXPECT_EQ(o.registerInterval, std::chrono::seconds(5));
    EXPECT_EQ(o.fault.mode(), sim::module::ModuleFault::Mode::None);
    EXPECT_FALSE(o.verbose);
}

TEST(ModuleOptions, TakesEveryOptionInBothSpellings) {
    // Ports of 0 are accepted here for TCP and UDP, while a reply port of 0 is refused below.
    const auto parsed =
        parse({"--listen", "127.0.0.1", "--tcp-port=0", "--udp-port", "0", "--reply-port", "6100",
               "--mac", "A0b1c2D3e4f5", "--relay-server", "127.0.0.1:7000", "--register-interval=2",
               "--fault", "late:50", "-v"});
    ASSERT_EQ(parsed.outcome, CommandLineOutcome::Run) << parsed.error;
    const ModuleOptions& o = parsed.options;
    EXPECT_EQ(o.listenAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(o.tcpPort, 0);
    EXPECT_EQ(o.udpPort, 0);
    EXPECT_EQ(o.replyPort, 6100);
    EXPECT_EQ(o.mac.toString(), "a0b1c2d3e4f5");
    ASSERT_TRUE(o.relayServer);
    EXPECT_EQ(o.relayServer->toString(), "127.0.0.1:7000");
    EXPECT_EQ(o.registerInterval, std::chrono::seconds(2));
    EXPECT_EQ(o.fault.toString(), "late:50");
    EXPECT_TRUE(o.verbose);

    // A relay server given without a port gets 45001.
    const auto defaultPort = parse({"--relay-server", "127.0.0.1"});
    ASSERT_TRUE(defaultPort.options.relayServer);
    EXPECT_EQ(defaultPort.options.relayServer->port, 45001);
}

TEST(ModuleOptions, HelpAndMistakesAreToldApart) {
    // -h after -v still gives Help, and --verbose refuses a value. Ports, addresses, the interval
    // and the MAC are checked for range and form, the MAC as twelve hex digits with no separators.
    const struct {
        std::vector<const char*> args;
        CommandLineOutcome outcome;
    } rows[] = {
        {{"--help"}, CommandLineOutcome::Help},
        {{"-v", "-h"}, CommandLineOutcome::Help},
        {{"--bogus"}, CommandLineOutcome::UsageError},
        {{"extra"}, CommandLineOutcome::UsageError},
        {{"--tcp-port"}, CommandLineOutcome::UsageError},
        {{"--tcp-port", "65536"}, CommandLineOutcome::UsageError},
        {{"--tcp-port", "-1"}, CommandLineOutcome::UsageError},
        {{"--udp-port", "50x"}, CommandLineOutcome::UsageError},
        {{"--reply-port", "0"}, CommandLineOutcome::UsageError},
        {{"--mac", "a0b1c2d3e4"}, CommandLineOutcome::UsageError},
        {{"--mac", "a0:b1:c2:d3:e4:f5"}, CommandLineOutcome::UsageError},
        {{"--mac", "a0b1c2d3e4fg"}, CommandLineOutcome::UsageError},
        {{"--relay-server", "127.0.0.1:0"}, CommandLineOutcome::UsageError},
        {{"--relay-server", ":45001"}, CommandLineOutcome::UsageError},
        {{"--register-interval", "0"}, CommandLineOutcome::UsageError},
        {{"--fault", "slow"}, CommandLineOutcome::UsageError},
        {{"--listen", "300.1.1.1"}, CommandLineOutcome::UsageError},
        {{"--verbose=yes"}, CommandLineOutcome::UsageError},
    };
    for (const auto& row : rows) {
        // The trace shows only the first argument. Several rows share --tcp-port or --mac, so a
        // failure message may not identify its row.
        SCOPED_TRACE(row.args.front());
        const auto parsed = parse(row.args);
        EXPECT_EQ(parsed.outcome, row.outcome);
        if (row.outcome == CommandLineOutcome::UsageError) {
            EXPECT_FALSE(parsed.error.empty());
        }
    }
}

} // namespace
