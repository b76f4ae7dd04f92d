#include "phone/cli/cli_options.h"

#include "phone/protocol/switch_protocal.h"

#include <charconv>

namespace {

constexpr int kMaxPort = 65535;
constexpr long kMaxDevice = 255;     // the device byte of a frame
constexpr int kMaxKeepSeconds = 255; // the keep-time byte of a pulse frame

// A whole decimal number within [low, high], or nothing.
std::optional<long> number(const std::string& text, long low, long high) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

CliParseResult fail(std::string why) {
    CliParseResult r;
    r.error = std::move(why);
    return r;
}

} // namespace

const char* cliUsage() {
    return "usage: ampryx-cli [--host HOST] [--port PORT] [--device ID] [-v] COMMAND\n"
           "\n"
           "Switches the channels of a relay module over TCP and prints the sixteen\n"
           "channel states from its reply.\n"
           "\n"
           "commands:\n"
           "  on N              switch channel N (1-16) on\n"
           "  off N             switch channel N (1-16) off\n"
           "  pulse N SECONDS   switch channel N on for SECONDS (0-255), then off\n"
           "  all-on            switch every channel on\n"
           "  all-off           switch every channel off\n"
           "  status            ask for the channel states\n"
           "\n"
           "options:\n"
           "  --host HOST       module address (default: the stored \"MACIP\" setting)\n"
           "  --port PORT       TCP port (default 5000)\n"
           "  --device ID       device id 0-255 written into every frame (default 1)\n"
           "  -v, --verbose     print every frame sent and received in hex\n"
           "  --help            show this text\n";
}

CliParseResult parseCliArguments(const std::vector<std::string>& args) {
    CliOptions o;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--host" || a == "--port" || a == "--device";
        if (takesValue && i + 1 >= args.size()) {
            return fail(a + " needs a value");
        }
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
        } else if (a == "--device") {
            const auto device = number(args[++i], 0, kMaxDevice);
            if (!device) {
                return fail("--device must be a number from 0 to 255");
            }
            o.device = *device;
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
    } else {
        return fail("unknown command " + cmd);
    }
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
        const auto seconds = number(words[2], 0, kMaxKeepSeconds);
        if (!seconds) {
            return fail("seconds must be a number from 0 to 255");
        }
        o.keepSeconds = static_cast<int>(*seconds);
    }
    CliParseResult r;
    r.options = o;
    return r;
}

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
        switchProtocal::createReadWriteReq(frame.data(), o.device, relay::kCommandReadStates, 0, 0);
        break;
    }
    return frame;
}

std::string formatChannelStates(const std::array<bool, relay::kChannelCount>& on) {
    std::string out;
    for (std::size_t i = 0; i < on.size(); ++i) {
        out += "channel " + std::to_string(i + 1) + (on[i] ? ": on\n" : ": off\n");
    }
    return out;
}
