#include "sim/relay_server/relay_options.h"

#include "sim/support/ipv4_endpoint.h"

namespace sim::relay {

namespace {

constexpr long kMaxLifetimeSeconds = 86'400;

RelayOptions::Parsed usageError(std::string error) {
    RelayOptions::Parsed parsed;
    parsed.outcome = CommandLineOutcome::UsageError;
    parsed.error = std::move(error);
    return parsed;
}

} // namespace

std::string RelayOptions::usage() {
    return "usage: ampryx-relay-server [options]\n"
           "A simulated Internet relay server between phones and relay modules.\n"
           "  --listen ADDR         IPv4 address to listen on (default 0.0.0.0)\n"
           "  --port PORT           UDP port (default 45001, 0 = any free)\n"
           "  --phone-port PORT     port status replies go to on the phone (default 6000)\n"
           "  --expire SECS         forget a module not re-registered for this long "
           "(default 15)\n"
           "  -v, --verbose         log every datagram in hex\n"
           "  -h, --help            show this text\n"
           "SIGINT/SIGTERM stop.\n";
}

RelayOptions::Parsed RelayOptions::parse(int argc, const char* const* argv) {
    Parsed parsed;
    RelayOptions& o = parsed.options;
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
        if (option != "--listen" && option != "--port" && option != "--phone-port" &&
            option != "--expire") {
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
        } else if (option == "--port" || option == "--phone-port") {
            const auto port = parsePort(*value);
            if (!port || (option == "--phone-port" && *port == 0)) {
                return usageError(bad);
            }
            (option == "--port" ? o.port : o.phonePort) = *port;
        } else {
            const auto seconds = parseInteger(*value, 1, kMaxLifetimeSeconds);
            if (!seconds) {
                return usageError(bad);
            }
            o.routeLifetime = std::chrono::seconds(*seconds);
        }
    }
    return parsed;
}

} // namespace sim::relay
