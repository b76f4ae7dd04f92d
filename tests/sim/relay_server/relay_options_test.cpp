/*
 * Runs RelayOptions::parse on argument lists and checks both the outcome and the parsed values. It
 * covers the defaults when nothing is given, each option when set, and keeps Help apart from
 * UsageError.
 */
#include "sim/relay_server/relay_options.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

namespace {

using sim::CommandLineOutcome;
using sim::relay::RelayOptions;

// Puts the program name in front as argv[0], so callers list only the options.
RelayOptions::Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "ampryx-relay-server");
    return RelayOptions::parse(static_cast<int>(args.size()), args.data());
}

TEST(RelayOptions, DefaultsAndEveryOption) {
    const auto defaults = parse({});
    ASSERT_EQ(defaults.outcome, CommandLineOutcome::Run);
    EXPECT_EQ(defaults.options.port, 45001);
    EXPECT_EQ(defaults.options.phonePort, 6000);
    EXPECT_EQ(defaults.options.routeLifetime, std::chrono::seconds(15));

    // Mixes the separate-value and --name=value forms. Port 0 is accepted here, while a phone port
    // of 0 is refused below.
    const auto given =
        parse({"--listen", "127.0.0.1", "--port=0", "--phone-port", "6100", "--expire", "3", "-v"});
    ASSERT_EQ(given.outcome, CommandLineOutcome::Run) << given.error;
    // The listen address is held in network byte order.
    EXPECT_EQ(given.options.listenAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(given.options.port, 0);
    EXPECT_EQ(given.options.phonePort, 6100);
    EXPECT_EQ(given.options.routeLifetime, std::chrono::seconds(3));
    EXPECT_TRUE(given.options.verbose);
}

TEST(RelayOptions, HelpAndMistakesAreToldApart) {
    // The errors cover a missing value, a port above 65535, a zero phone port or lifetime, a host
    // name where an address is expected, and an option the server does not take.
    const struct {
        std::vector<const char*> args;
        CommandLineOutcome outcome;
    } rows[] = {
        {{"-h"}, CommandLineOutcome::Help},
        {{"--port"}, CommandLineOutcome::UsageError},
        {{"--port", "70000"}, CommandLineOutcome::UsageError},
        {{"--phone-port", "0"}, CommandLineOutcome::UsageError},
        {{"--expire", "0"}, CommandLineOutcome::UsageError},
        {{"--listen", "localhost"}, CommandLineOutcome::UsageError},
        {{"--mac", "a0b1c2d3e4f5"}, CommandLineOutcome::UsageError},
    };
    for (const auto& row : rows) {
        // Labels each row by its first argument.
        SCOPED_TRACE(row.args.front());
        EXPECT_EQ(parse(row.args).outcome, row.outcome);
    }
}

} // namespace
