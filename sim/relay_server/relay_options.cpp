/*
 * Describes the relay server's command line and reads it into RelayOptions through OptionReader.
 * The outcome and error text from reader.read are returned beside the options for the caller to
 * act on.
 */
#include "sim/relay_server/relay_options.h"

#include "sim/support/ipv4_endpoint.h"

namespace sim::relay {

namespace {

constexpr long kMaxLifetimeSeconds = 86'400;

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
    // o refers into parsed, so each callback below writes straight into the options that are
    // returned.
    RelayOptions& o = parsed.options;
    OptionReader reader;
    reader.flag({"-v", "--verbose"}, [&o] { o.verbose = true; });
    reader.option("--listen", into(o.listenAddress, parseIpv4));
    reader.option("--port", into(o.port, parsePort));
    reader.option("--phone-port", into(o.phonePort, parseDestinationPort));
    // --expire is held to 1..86400 seconds, which is one day, so a lifetime of 0 is out of range.
    reader.option("--expire", into(o.routeLifetime, [](const std::string& v) {
                      return parseSeconds(v, 1, kMaxLifetimeSeconds);
                  }));
    parsed.outcome = reader.read(argc, argv, parsed.error);
    return parsed;
}

} // namespace sim::relay
