/*
 * Turns the command-line words into CliOptions or an error message, then turns those options into
 * a relay command frame and the frame's reply states into text. parseCliArguments reads the words
 * in two stages. First it reads every option and collects the bare words. Then it picks the
 * command from the first word and checks its arguments and which options may go with it.
 * buildCommandFrame expects options that passed that check, and cliUsage is the text shown when
 * help is asked for or parsing fails.
 */
#include "phone/cli/cli_options.h"

#include "phone/protocol/switch_protocal.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace {

constexpr int kMaxPort = 65535;
constexpr long kMaxDevice = 255;     // the device byte of a frame
constexpr int kMaxKeepSeconds = 255; // the keep-time byte of a pulse frame
// One bound for --seconds, shared by discover, provision and provision-ap.
constexpr double kMaxDiscoverSeconds = 3600;

// A whole decimal number within [low, high], or nothing.
std::optional<long> number(const std::string& text, long low, long high) {
    // from_chars takes no leading '+' or whitespace, and the ptr check rejects trailing text. So
    // "12a" and "+5" fail, "300" fails with high 255, and "-1" parses but falls below low 0. An
    // overflow sets ec and fails too.
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// "SERVER" or "SERVER:PORT"; an IPv6 address goes in brackets when it has a port.
bool splitServer(const std::string& text, std::string& host, int& port) {
    // `port` is written only when a port is given, so the caller's default stays otherwise.
    // "[::1]:45001" gives host "::1" and port 45001, "[::1]" gives host "::1" alone, and "fe80::1"
    // (more than one colon) becomes the host as it stands.
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                return false;
            }
            portText = text.substr(close + 2);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else {
        host = text;
    }
    // Returning here on an empty host also means text.back() below never runs on an empty string,
    // for example "" or "[]".
    if (host.empty()) {
        return false;
    }
    // A trailing colon with no digits, as in "server:" or "[::1]:", reaches number("") and fails
    // instead of silently keeping the default port.
    if (!portText.empty() || text.back() == ':') {
        const auto value = number(portText, 1, kMaxPort);
        if (!value) {
            return false;
        }
        port = static_cast<int>(*value);
    }
    return true;
}

// A result carrying only the error text, with no options and no help flag.
CliParseResult fail(std::string why) {
    CliParseResult r;
    r.error = std::move(why);
    return r;
}

} // namespace

const char* cliUsage() {
    return "usage: ampryx-cli [--host HOST] [--port PORT] [--device ID] [-v] COMMAND\n"
           "       ampryx-cli --relay SERVER[:PORT] [--mac MAC] [--device ID] [-v] COMMAND\n"
           "       ampryx-cli discover [--seconds S] [-v]\n"
           "       ampryx-cli provision [--ssid NAME] --password PASSWORD [--seconds S] [-v]\n"
           "       ampryx-cli provision-ap --ssid NAME --password PASSWORD [--seconds S] [-v]\n"
           "\n"
           "Switches the channels of a relay module, directly over TCP or through a relay\n"
           "server, and prints the sixteen channel states from its reply.\n"
           "\n"
           "commands:\n"
           "  on N              switch channel N (1-16) on\n"
           "  off N             switch channel N (1-16) off\n"
           "  pulse N SECONDS   switch channel N on for SECONDS (0-255), then off\n"
           "  all-on            switch every channel on\n"
           "  all-off           switch every channel off\n"
           "  status            ask for the channel states\n"
           "  discover          broadcast the discovery probe and list each module that\n"
           "                    answers as \"MAC IP\"\n"
           "  provision         one-key set-up: broadcast the Wi-Fi name and password to a\n"
           "                    module waiting to be set up; prints \"MAC IP\" once it has\n"
           "                    answered and reported from the network, and stores both\n"
           "                    (\"MacAdress\", \"MACIP\"); exit 1 when time runs out\n"
           "  provision-ap      soft-AP set-up, from the module's own network: probe it,\n"
           "                    send it the home network's name and password, print and\n"
           "                    store its MAC\n"
           "\n"
           "options:\n"
           "  --host HOST       module address (default: the stored \"MACIP\" setting)\n"
           "  --port PORT       TCP port (default 5000)\n"
           "  --device ID       device id 0-255 written into every frame (default 1)\n"
           "  --relay SERVER[:PORT]\n"
           "                    send through this relay server (port 45001 by default)\n"
           "                    from UDP port 6000, where the reply arrives\n"
           "  --mac MAC         the module's MAC, 12 hex digits (default: the stored\n"
           "                    \"MacAdress\" setting)\n"
           "  --seconds S       how long discover listens (default 2), how long provision\n"
           "                    (default 62) and provision-ap (default 10) wait\n"
           "  --ssid NAME       the Wi-Fi network the module is to join (provision: default\n"
           "                    the network this machine is joined to)\n"
           "  --password PASS   its password\n"
           "  -v, --verbose     print every frame sent and received in hex\n"
           "  --help            show this text\n";
}

// Options may come anywhere among the words, and a repeated option keeps its last value. A value
// is taken as the next word whatever it looks like, so "--password -x" sets the password to "-x".
CliParseResult parseCliArguments(const std::vector<std::string>& args) {
    CliOptions o;
    std::vector<std::string> words;
    bool secondsGiven = false;
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--host" || a == "--port" || a == "--device" ||
                                a == "--relay" || a == "--mac" || a == "--seconds" ||
                                a == "--ssid" || a == "--password";
        // This check comes before any handling, so a value-taking option as the last word fails
        // here instead of reading past the end.
        if (takesValue && i + 1 >= args.size()) {
            return fail(a + " needs a value");
        }
        // Help returns at once; words after it are not checked, but an error in an earlier word
        // has already been returned.
        if (a == "--help" || a == "-h") {
            CliParseResult r;
            r.helpRequested = true;
            return r;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--host") {
            o.host = args[++i];
            if (o.host->empty()) {
                return fail("--host needs an address");
            }
        } else if (a == "--port") {
            const auto port = number(args[++i], 1, kMaxPort);
            if (!port) {
                return fail("--port must be a number from 1 to 65535");
            }
            o.port = static_cast<int>(*port);
            portGiven = true;
        } else if (a == "--device") {
            const auto device = number(args[++i], 0, kMaxDevice);
            if (!device) {
                return fail("--device must be a number from 0 to 255");
            }
            o.device = *device;
        } else if (a == "--relay") {
            std::string host;
            if (!splitServer(args[++i], host, o.relayPort)) {
                return fail("--relay must be SERVER or SERVER:PORT with a port from 1 to 65535");
            }
            o.relayServer = host;
        } else if (a == "--mac") {
            o.mac = relay::macFromText(args[++i]);
            if (!o.mac) {
                return fail("--mac must be 12 hex digits, e.g. a0b1c2d3e4f5");
            }
        } else if (a == "--seconds") {
            char* end = nullptr;
            const std::string& text = args[++i];
            // strtod also accepts forms such as "0.5" or "1e2". The !(seconds > 0) test also
            // rejects NaN, and the upper bound rejects "inf".
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(seconds > 0) ||
                seconds > kMaxDiscoverSeconds) {
                return fail("--seconds must be a number above 0 and at most 3600");
            }
            // Both fields take the value; which one is read depends on the command, and the check
            // further down refuses it for any other command.
            o.discoverSeconds = seconds;
            o.seconds = seconds;
            secondsGiven = true;
        } else if (a == "--ssid") {
            o.ssid = args[++i];
        } else if (a == "--password") {
            o.password = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) {
        return fail("no command given");
    }

    using C = CliOptions::Command;
    const std::string& cmd = words[0];
    // Counts the command word itself, so "pulse 3 10" expects 3 words.
    std::size_t expected = 1;
    if (cmd == "on" || cmd == "off") {
        o.command = cmd == "on" ? C::On : C::Off;
        expected = 2;
    } else if (cmd == "pulse") {
        o.command = C::Pulse;
        expected = 3;
    } else if (cmd == "all-on") {
        o.command = C::AllOn;
    } else if (cmd == "all-off") {
        o.command = C::AllOff;
    } else if (cmd == "status") {
        o.command = C::Status;
    } else if (cmd == "discover") {
        o.command = C::Discover;
    } else if (cmd == "provision" || cmd == "provision-ap") {
        o.command = cmd == "provision" ? C::Provision : C::ProvisionAp;
    } else {
        return fail("unknown command " + cmd);
    }
    // For example "on" alone gives "on takes a channel number", and "status 2" gives "status takes
    // no arguments".
    if (words.size() != expected) {
        return fail(cmd + (expected == 1   ? " takes no arguments"
                           : expected == 2 ? " takes a channel number"
                                           : " takes a channel number and seconds"));
    }
    if (expected >= 2) {
        const auto channel = number(words[1], 1, static_cast<long>(relay::kChannelCount));
        if (!channel) {
            return fail("channel must be a number from 1 to 16");
        }
        o.channel = static_cast<int>(*channel);
    }
    if (expected == 3) {
        // 0 to 255 because the value fills the keep-time byte of the pulse frame.
        const auto seconds = number(words[2], 0, kMaxKeepSeconds);
        if (!seconds) {
            return fail("seconds must be a number from 0 to 255");
        }
        o.keepSeconds = static_cast<int>(*seconds);
    }
    const bool provisioning = o.command == C::Provision || o.command == C::ProvisionAp;
    // These combination checks can only run after the loop, once the command is known.
    if (secondsGiven && o.command != C::Discover && !provisioning) {
        return fail("--seconds goes with discover, provision and provision-ap");
    }
    // Only provision-ap swaps in its own default here; the other commands keep whatever o.seconds
    // held unless --seconds was given.
    if (!secondsGiven && o.command == C::ProvisionAp) {
        o.seconds = CliOptions::kProvisionApSeconds;
    }
    if ((o.ssid || o.password) && !provisioning) {
        return fail("--ssid and --password go with provision and provision-ap");
    }
    if (provisioning && !o.password) {
        return fail(cmd + " needs --password");
    }
    // Dereferencing o.password is sound here because the check just above has already returned for
    // any provisioning command without --password.
    if (o.command == C::ProvisionAp && (!o.ssid || o.ssid->empty() || o.password->empty())) {
        // The module would join nothing: the app refuses an empty name or password too.
        return fail("provision-ap needs a non-empty --ssid and --password");
    }
    if (provisioning && (o.relayServer || o.host)) {
        return fail(cmd + " takes neither --host nor --relay: it talks to a module not yet set up");
    }
    if (o.command == C::Discover && (o.relayServer || o.host)) {
        return fail("discover takes neither --host nor --relay: it asks the whole network");
    }
    // Provisioning and discover with --relay have already failed above, so for them any --mac
    // fails here.
    if (o.mac && !o.relayServer) {
        return fail("--mac goes with --relay");
    }
    // Only an explicit --port is refused; the default module port left in o.port is ignored on the
    // relay path.
    if (o.relayServer && portGiven) {
        return fail("--port is the module's TCP port; give the server's as --relay SERVER:PORT");
    }
    if (o.relayServer && o.host) {
        return fail("give either --host (direct) or --relay (through the server), not both");
    }
    CliParseResult r;
    r.options = o;
    return r;
}

// frame{} starts every byte at zero before the protocol helper fills it.
relay::CommandFrame buildCommandFrame(const CliOptions& o) {
    relay::CommandFrame frame{};
    using C = CliOptions::Command;
    switch (o.command) {
    case C::On:
    case C::Off:
        switchProtocal::createReadWriteReq(
            frame.data(), o.device, relay::kCommandSetSwitch, o.channel,
            o.command == C::On ? relay::kSwitchOn : relay::kSwitchOff);
        break;
    case C::Pulse:
        // The pulse request counts channels from 0, the read/write request from 1.
        switchProtocal::createPulseReq(frame.data(), o.device, relay::kPulseAction, o.channel - 1,
                                       o.keepSeconds);
        break;
    case C::AllOn:
    case C::AllOff:
        switchProtocal::createReadWriteReq(
            frame.data(), o.device, relay::kCommandSetSwitch, relay::kAllChannels,
            o.command == C::AllOn ? relay::kSwitchOn : relay::kSwitchOff);
        break;
    case C::Status:
    case C::Discover:  // sends the discovery probe, never a command frame
    case C::Provision: // and these send set-up datagrams
    case C::ProvisionAp:
        // These commands get the read-states request with channel and value 0, so the frame is
        // always filled even where it goes unused.
        switchProtocal::createReadWriteReq(frame.data(), o.device, relay::kCommandReadStates, 0, 0);
        break;
    }
    return frame;
}

// One line per channel, numbered from 1, such as "channel 1: on" and "channel 2: off", each ending
// in a newline.
std::string formatChannelStates(const std::array<bool, relay::kChannelCount>& on) {
    std::string out;
    for (std::size_t i = 0; i < on.size(); ++i) {
        out += "channel " + std::to_string(i + 1) + (on[i] ? ": on\n" : ": off\n");
    }
    return out;
}
