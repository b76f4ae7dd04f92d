#include "sim/module/module_options.h"

namespace sim::module {

namespace {

// A day between registrations is as slow as makes sense; 0 would flood the server.
constexpr long kMaxRegisterIntervalSeconds = 86'400;

ModuleOptions::Parsed usageError(std::string error) {
    ModuleOptions::Parsed parsed;
    parsed.outcome = CommandLineOutcome::UsageError;
    parsed.error = std::move(error);
    return parsed;
}

} // namespace

std::string ModuleOptions::usage() {
    return "usage: ampryx-module-sim [options]\n"
           "A simulated 16-channel Wi-Fi relay module.\n"
           "  --listen ADDR             IPv4 address to listen on (default 0.0.0.0)\n"
           "  --tcp-port PORT           command port (default 5000, 0 = any free)\n"
           "  --udp-port PORT           discovery port (default 5000, 0 = any free)\n"
           "  --reply-port PORT         port discovery replies go to (default 6000)\n"
           "  --mac HEX12               the module's MAC (default " +
           std::string(kDefaultMac) +
           ")\n"
           "  --relay-server HOST[:PORT] register with this relay server (default port "
           "45001)\n"
           "  --register-interval SECS  seconds between registrations (default 5)\n"
           "  --fault MODE              none, silent, late[:MS], split[:MS] (default none)\n"
           "  -v, --verbose             log every frame and datagram in hex\n"
           "  -h, --help                show this text\n"
           "Signals: SIGUSR1 steps the fault none -> silent -> late -> split -> none,\n"
           "SIGUSR2 clears it, SIGINT/SIGTERM stop.\n";
}

ModuleOptions::Parsed ModuleOptions::parse(int argc, const char* const* argv) {
    Parsed parsed;
    ModuleOptions& o = parsed.options;
    ArgReader args(argc, argv);
    while (!args.atEnd()) {
        const std::string option(args.nextOption());
        if (option == "-h" || option == "--help" || option == "-v" || option == "--verbose") {
            if (args.hasUnusedInlineValue()) {
                return usageError(option + " takes no value");
            }
            if (option == "-h" || option == "--help") {
                parsed.outcome = CommandLineOutcome::Help;
                return parsed;
            }
            o.verbose = true;
            continue;
        }
        if (option != "--listen" && option != "--tcp-port" && option != "--udp-port" &&
            option != "--reply-port" && option != "--mac" && option != "--relay-server" &&
            option != "--register-interval" && option != "--fault") {
            return usageError("unknown option " + option);
        }
        const std::optional<std::string> value = args.value();
        if (!value) {
            return usageError(option + " needs a value");
        }
        const std::string bad = "bad value for " + option + ": \"" + *value + "\"";
        if (option == "--listen") {
            const auto address = parseIpv4(*value);
            if (!address) {
                return usageError(bad);
            }
            o.listenAddress = *address;
        } else if (option == "--tcp-port" || option == "--udp-port") {
            const auto port = parsePort(*value);
            if (!port) {
                return usageError(bad);
            }
            (option == "--tcp-port" ? o.tcpPort : o.udpPort) = *port;
        } else if (option == "--reply-port") {
            // Replies must go to a real port; 0 means "any" only where the module binds.
            const auto port = parsePort(*value);
            if (!port || *port == 0) {
                return usageError(bad);
            }
            o.replyPort = *port;
        } else if (option == "--mac") {
            const auto mac = MacAddress::parse(*value);
            if (!mac) {
                return usageError(bad);
            }
            o.mac = *mac;
        } else if (option == "--relay-server") {
            const auto server = parseHostPort(*value, kRelayServerPort);
            if (!server || server->port == 0) {
                return usageError(bad);
            }
            o.relayServer = server;
        } else if (option == "--register-interval") {
            const auto seconds = parseInteger(*value, 1, kMaxRegisterIntervalSeconds);
            if (!seconds) {
                return usageError(bad);
            }
            o.registerInterval = std::chrono::seconds(*seconds);
        } else {
            const auto fault = ModuleFault::parse(*value);
            if (!fault) {
                return usageError(bad);
            }
            o.fault = *fault;
        }
    }
    return parsed;
}

} // namespace sim::module
