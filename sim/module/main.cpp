// ampryx-module-sim: a simulated 16-channel Wi-Fi relay module for the phone app and its
// tests. See sim/README.md for the options and the fault modes.
#include "sim/module/module_options.h"
#include "sim/module/module_server.h"
#include "sim/support/simulator_main.h"

int main(int argc, char** argv) {
    return sim::runSimulator<sim::module::ModuleOptions, sim::module::ModuleServer>(
        "ampryx-module-sim", argc, argv);
}
