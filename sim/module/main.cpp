// ampryx-module-sim: a simulated 16-channel Wi-Fi relay module for the phone app and its
// tests. See sim/README.md for the options and the fault modes.
#include "sim/module/module_options.h"
#include "sim/module/module_server.h"

#include <cstdio>

int main(int argc, char** argv) {
    using sim::CommandLineOutcome;
    using sim::module::ModuleOptions;

    const ModuleOptions::Parsed parsed = ModuleOptions::parse(argc, argv);
    if (parsed.outcome == CommandLineOutcome::Help) {
        std::fputs(ModuleOptions::usage().c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == CommandLineOutcome::UsageError) {
        std::fprintf(stderr, "ampryx-module-sim: %s\n%s", parsed.error.c_str(),
                     ModuleOptions::usage().c_str());
        return sim::kExitUsage;
    }
    sim::module::ModuleServer server(parsed.options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "ampryx-module-sim: %s\n", error.c_str());
        return sim::kExitFailure;
    }
    // Scripts and tests wait for this line before they talk to the module.
    std::printf("%s\n", server.listeningLine().c_str());
    if (std::fflush(stdout) != 0) {
        std::perror("ampryx-module-sim: writing the start-up line");
    }
    return server.run();
}
