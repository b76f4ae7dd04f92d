/*
 * Checks how `parseCliArguments` turns a command line, split into words, into `CliOptions` or a
 * refusal with a reason. It also checks how `buildCommandFrame` turns the parsed options into the
 * bytes sent. Each test feeds lines through the `words` helper, so a case reads like a shell
 * command without quoting. Accepted lines are checked field by field or by their frame, printed as
 * spaced hex text by `common::toHex`. Refused lines must leave `options` empty and give a
 * non-empty `error`. The last test checks the sixteen-line text that `formatChannelStates` makes
 * from the channel states.
 */
#include "phone/cli/cli_options.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits on whitespace by stream extraction, so no word can contain a space. An empty line gives
// an empty vector, which the refusal test relies on for "".
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Options may come before the command ("--device 2 on 1") or after it ("on 16 --host ..."). The
// cases cover both orders, so both must parse to the same kind of result.
TEST(CliOptions, CommandsBecomeTheirFrames) {
    struct Case {
        const char* line;
        const char* frame;
    };
    const Case cases[] = {
        {"on 3", "01 50 CE 01 03 01 03"},
        {"off 3", "01 50 CE 01 03 00 02"},
        {"--device 2 on 1", "02 50 CE 01 01 01 01"},
        {"all-on", "01 50 CE 01 C8 01 C8"},
        {"all-off", "01 50 CE 01 C8 00 C9"},
        {"status", "01 50 CE 02 00 00 02"},
        {"pulse 1 5", "01 50 00 01 05 C9 53"}, // channel 1 is index 0 on the wire
        {"pulse 4 2", "01 50 03 01 02 78 91"},
        {"on 16 --host 10.0.0.9 --port 5001 -v", "01 50 CE 01 10 01 10"},
    };
    for (const auto& c : cases) {
        const CliParseResult r = parseCliArguments(words(c.line));
        // ASSERT ends the test at the first line that fails to parse and prints the parser's own
        // reason, so later cases are not checked against an empty optional.
        ASSERT_TRUE(r.options) << c.line << ": " << r.error;
        const auto frame = buildCommandFrame(*r.options);
        EXPECT_EQ(common::toHex(frame.data(), frame.size()), c.frame) << c.line;
    }
    // Parsed a second time because host, port and verbose are checked here as fields, while the
    // table above only compares the frame.
    const auto full = parseCliArguments(words("on 16 --host 10.0.0.9 --port 5001 -v")).options;
    EXPECT_EQ(full->host, "10.0.0.9");
    EXPECT_EQ(full->port, 5001);
    EXPECT_TRUE(full->verbose);
    // Without --host the host stays an empty optional rather than getting a default value.
    EXPECT_FALSE(parseCliArguments(words("status")).options->host.has_value());
}

// The ranges show through the edges: channels 0 and 17 are refused, a pulse of 256 or -1, ports 0
// and 70000, device 256, a fractional channel "1.5", and extra or missing words.
TEST(CliOptions, BadArgumentsAreRefusedWithAReason) {
    for (const char* line :
         {"", "on", "on 0", "on 17", "on x", "on 3 4", "pulse 1", "pulse 1 256", "pulse 1 -1",
          "status 2", "toggle 1", "--port 0 status", "--port 70000 status", "--port status",
          "--device 256 status", "--host", "--bogus status", "on 1.5"}) {
        const CliParseResult r = parseCliArguments(words(line));
        EXPECT_FALSE(r.options) << '"' << line << '"';
        EXPECT_FALSE(r.error.empty()) << '"' << line << '"';
        // A bad line is an error, never a request for help, so the two outcomes stay apart.
        EXPECT_FALSE(r.helpRequested) << '"' << line << '"';
    }
    // Only an explicit --help sets helpRequested.
    EXPECT_TRUE(parseCliArguments(words("--help")).helpRequested);
}

// Without a port the relay defaults to 45001. "host:port" is split, and a bracketed IPv6 address
// keeps its colons. A bare "::1" is taken whole as the host. The MAC is accepted in mixed case and
// kept in lower case.
TEST(CliOptions, RelayModeAndDiscoveryOptions) {
    struct Case {
        const char* line;
        const char* server;
        int port;
        const char* mac; // "" when none was given
    };
    const Case cases[] = {
        {"--relay 127.0.0.1 --mac a0B1c2d3e4f5 on 2", "127.0.0.1", 45001, "a0b1c2d3e4f5"},
        {"--relay relay.example:45002 on 2", "relay.example", 45002, ""},
        {"--relay [::1]:45003 status", "::1", 45003, ""},
        {"--relay ::1 all-on", "::1", 45001, ""},
    };
    for (const auto& c : cases) {
        const CliParseResult r = parseCliArguments(words(c.line));
        ASSERT_TRUE(r.options) << c.line << ": " << r.error;
        EXPECT_EQ(r.options->relayServer, c.server) << c.line;
        EXPECT_EQ(r.options->relayPort, c.port) << c.line;
        // mac is optional; when present it is turned back into text by `relay::macToText` and
        // compared with the lower-case form.
        EXPECT_EQ(r.options->mac ? relay::macToText(r.options->mac->data()) : "", c.mac);
    }
    const auto discover = parseCliArguments(words("discover --seconds 0.5")).options;
    ASSERT_TRUE(discover);
    EXPECT_EQ(discover->command, CliOptions::Command::Discover);
    EXPECT_DOUBLE_EQ(discover->discoverSeconds, 0.5);
    // With no --seconds, discovery listens for 2.0 seconds.
    EXPECT_DOUBLE_EQ(parseCliArguments(words("discover")).options->discoverSeconds, 2.0);

    // A MAC must be exactly 12 hex digits with no colons. --mac is refused without --relay. A
    // relay port of 0, an empty host or empty port, and an unclosed bracket are refused. --relay
    // cannot be combined with --host or --port. discover takes no host and no extra word. Its
    // seconds must be a number above 0, and --seconds is refused for a switching command.
    for (const char* line :
         {"--relay 1.2.3.4 --mac a0b1c2d3e4f on 2", "--relay 1.2.3.4 --mac a0:b1:c2:d3:e4:f5 on 2",
          "--relay 1.2.3.4 --mac zzb1c2d3e4f5 on 2", "--mac a0b1c2d3e4f5 on 2",
          "--relay 1.2.3.4:0 on 2", "--relay :45001 on 2", "--relay 1.2.3.4: on 2",
          "--relay [::1 on 2", "--relay 1.2.3.4 --host 1.2.3.5 on 2",
          "--relay 1.2.3.4 --port 5000 on 2", "discover --host 1.2.3.4", "discover 3",
          "discover --seconds 0", "discover --seconds x", "on 2 --seconds 3"}) {
        const CliParseResult r = parseCliArguments(words(line));
        EXPECT_FALSE(r.options) << '"' << line << '"';
        EXPECT_FALSE(r.error.empty()) << '"' << line << '"';
    }
}

// Without --seconds, provision defaults to 62 and provision-ap to 10. The SSID may be omitted for
// provision only, and the password is kept exactly as given, semicolons included.
TEST(CliOptions, ProvisioningCommands) {
    using C = CliOptions::Command;
    struct Case {
        const char* line;
        C command;
        std::optional<std::string> ssid;
        std::string password;
        double seconds;
    };
    const Case cases[] = {
        {"provision --password pw", C::Provision, std::nullopt, "pw", 62},
        {"provision --ssid Home --password x --seconds 5", C::Provision, "Home", "x", 5},
        {"provision-ap --ssid Home --password a;;b", C::ProvisionAp, "Home", "a;;b", 10},
        {"provision-ap --ssid Home --password pw --seconds 3", C::ProvisionAp, "Home", "pw", 3},
    };
    for (const Case& c : cases) {
        const CliParseResult r = parseCliArguments(words(c.line));
        ASSERT_TRUE(r.options) << c.line << ": " << r.error;
        EXPECT_EQ(r.options->command, c.command) << c.line;
        EXPECT_EQ(r.options->ssid, c.ssid) << c.line;
        EXPECT_EQ(r.options->password, c.password) << c.line;
        EXPECT_DOUBLE_EQ(r.options->seconds, c.seconds) << c.line;
    }
    // A password is required for both commands, and an SSID is also required for provision-ap. A
    // trailing --password with no value, a host, an extra word, or provisioning options on another
    // command are all refused.
    for (const char* line :
         {"provision", "provision-ap --ssid Home", "provision-ap --password pw",
          "on 2 --password pw", "discover --ssid Home", "provision --password pw --host 1.2.3.4",
          "provision --password pw 3", "provision-ap --ssid Home --password"}) {
        const CliParseResult r = parseCliArguments(words(line));
        EXPECT_FALSE(r.options) << '"' << line << '"';
        EXPECT_FALSE(r.error.empty()) << '"' << line << '"';
    }
}

TEST(CliOptions, StatesPrintAsSixteenLines) {
    std::array<bool, relay::kChannelCount> on{};
    on[2] = true;
    const std::string text = formatChannelStates(on);
    // rfind(..., 0) == 0 checks that the text starts with these lines: index 2 set on prints as
    // "channel 3: on", since lines are numbered from 1.
    EXPECT_EQ(text.rfind("channel 1: off\nchannel 2: off\nchannel 3: on\nchannel 4: off\n", 0), 0u);
    EXPECT_NE(text.find("channel 16: off\n"), std::string::npos);
    // Exactly 16 newlines means one line per channel with nothing before or after.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
}

} // namespace
