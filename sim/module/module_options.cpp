/*
 * Describes the command-line options and reads them into a ModuleOptions. Each flag or option is
 * registered with an OptionReader, together with the field it fills or the action it runs.
 * reader.read then walks argv and reports the outcome and any error text. Anything not given on
 * the command line keeps the value the Parsed result started with.
 */
#include "sim/module/module_options.h"

namespace sim::module {

namespace {

// A day between registrations is as slow as makes sense; 0 would flood the server.
constexpr long kMaxRegisterIntervalSeconds = 86'400;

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
           "  --one-key                 listen for one-key set-up on UDP 6001\n"
           "  --one-key-port PORT       the same on PORT (0 = any free)\n"
           "  --joined-address ADDR     report from ADDR once set up (default: --listen)\n"
           "  --provision-fault MODE    none, no-ack, short-ack, long-ack, late-ack[:MS],\n"
           "                            early-report (default none)\n"
           "  --soft-ap                 answer soft-AP set-up on the discovery port and\n"
           "                            take \"PSTU\" on the read port\n"
           "  --read-port PORT          the read port (default 4002, 0 = any free)\n"
           "  --query-reply MODE        answer to \"AT@\": none, text[:TEXT], discovery\n"
           "                            (default text:+ok)\n"
           "  -v, --verbose             log every frame and datagram in hex\n"
           "  -h, --help                show this text\n"
           "Signals: SIGUSR1 steps the fault none -> silent -> late -> split -> none,\n"
           "SIGUSR2 clears it, SIGINT/SIGTERM stop.\n";
}

ModuleOptions::Parsed ModuleOptions::parse(int argc, const char* const* argv) {
    Parsed parsed;
    ModuleOptions& o = parsed.options;
    OptionReader reader;
    reader.flag({"-v", "--verbose"}, [&o] { o.verbose = true; });
    // Each option names the field it fills and the function that turns its text into a value.
    reader.option("--listen", into(o.listenAddress, parseIpv4));
    reader.option("--tcp-port", into(o.tcpPort, parsePort));
    reader.option("--udp-port", into(o.udpPort, parsePort));
    // The reply port is parsed by parseDestinationPort rather than parsePort, unlike the listening
    // ports where the help text allows 0 for any free port.
    reader.option("--reply-port", into(o.replyPort, parseDestinationPort));
    reader.option("--mac", into(o.mac, MacAddress::parse));
    reader.option("--relay-server", into(o.relayServer, [](const std::string& v) {
                      // Example: "host" takes the port kRelayServerPort; "host:0" is refused,
                      // since registrations need a real destination port.
                      const auto server = parseHostPort(v, kRelayServerPort);
                      return server && server->port != 0 ? server : std::nullopt;
                  }));
    reader.option("--register-interval", into(o.registerInterval, [](const std::string& v) {
                      // The range is 1..86400 s; the lower bound of 1 keeps the interval off 0.
                      return parseSeconds(v, 1, kMaxRegisterIntervalSeconds);
                  }));
    reader.option("--fault", into(o.fault, ModuleFault::parse));
    reader.flag({"--one-key"}, [&o] {
        // The flag only fills in the default when no port is set yet, so "--one-key-port 7000
        // --one-key" keeps 7000. In the other order, the later --one-key-port overrides the
        // default.
        if (!o.oneKeyPort) {
            o.oneKeyPort = kOneKeyPort;
        }
    });
    reader.option("--one-key-port", into(o.oneKeyPort, parsePort));
    reader.option("--joined-address", into(o.joinedAddress, parseIpv4));
    reader.option("--provision-fault", into(o.provisioningFault, ProvisioningFault::parse));
    reader.flag({"--soft-ap"}, [&o] { o.softAp = true; });
    reader.option("--read-port", into(o.readProbePort, parsePort));
    reader.option("--query-reply", [&o](const std::string& v) {
        constexpr std::string_view kTextPrefix = "text:";
        // A bare "text" selects Text but leaves queryReplyText as it was.
        if (v == "none" || v == "discovery" || v == "text") {
            o.queryReply = v == "none"        ? QueryReply::None
                           : v == "discovery" ? QueryReply::Discovery
                                              : QueryReply::Text;
            return true;
        }
        // The size test is strict, so "text:" with nothing after it fails. Example: "text:hello"
        // selects Text with reply text "hello".
        if (v.size() > kTextPrefix.size() && v.compare(0, kTextPrefix.size(), kTextPrefix) == 0) {
            o.queryReply = QueryReply::Text;
            o.queryReplyText = v.substr(kTextPrefix.size());
            return true;
        }
        return false;
    });
    // All parsing happens here, in argv order, after every option has been registered.
    parsed.outcome = reader.read(argc, argv, parsed.error);
    return parsed;
}

} // namespace sim::module
