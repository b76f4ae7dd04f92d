// ampryx-relay-server: a simulated Internet relay server that carries the phone's relay
// envelopes to registered relay modules and their status replies back. See
// sim/README.md for the options and the registration datagram.
#include "sim/relay_server/relay_options.h"
#include "sim/relay_server/relay_server.h"
#include "sim/support/simulator_main.h"

int main(int argc, char** argv) {
    return sim::runSimulator<sim::relay::RelayOptions, sim::relay::RelayServer>(
        "ampryx-relay-server", argc, argv);
}
