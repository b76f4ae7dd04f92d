// ampryx-relay-server: a simulated Internet relay server that carries the phone's relay
// envelopes to registered relay modules and their status replies back. See
// sim/README.md for the options and the registration datagram.
#include "sim/relay_server/relay_options.h"
#include "sim/relay_server/relay_server.h"

#include <cstdio>

int main(int argc, char** argv) {
    using sim::CommandLineOutcome;
    using sim::relay::RelayOptions;

    const RelayOptions::Parsed parsed = RelayOptions::parse(argc, argv);
    if (parsed.outcome == CommandLineOutcome::Help) {
        std::fputs(RelayOptions::usage().c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == CommandLineOutcome::UsageError) {
        std::fprintf(stderr, "ampryx-relay-server: %s\n%s", parsed.error.c_str(),
                     RelayOptions::usage().c_str());
        return sim::kExitUsage;
    }
    sim::relay::RelayServer server(parsed.options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "ampryx-relay-server: %s\n", error.c_str());
        return sim::kExitFailure;
    }
    // Scripts and tests wait for this line before they send anything.
    std::printf("%s\n", server.listeningLine().c_str());
    if (std::fflush(stdout) != 0) {
        std::perror("ampryx-relay-server: writing the start-up line");
    }
    return server.run();
}
