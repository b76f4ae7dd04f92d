// The life of every simulator process: read the command line, answer --help or a
// mistake, start listening, print the one start-up line that scripts and tests wait
// for, and serve until SIGINT/SIGTERM. Each simulator's main() is one call of this.
//
// Options must offer `static Parsed parse(argc, argv)` (Parsed with `outcome`, `error`
// and `options`) and `static std::string usage()`; Server must be constructible from
// the options and offer `bool start(std::string& error)`, `std::string listeningLine()`
// and `int run()`.
#pragma once

#include "sim/support/option_reader.h"

#include <cstdio>
#include <string>

namespace sim {

template <class Options, class Server>
int runSimulator(const char* programName, int argc, char** argv) {
    const typename Options::Parsed parsed = Options::parse(argc, argv);
    if (parsed.outcome == CommandLineOutcome::Help) {
        std::fputs(Options::usage().c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == CommandLineOutcome::UsageError) {
        std::fprintf(stderr, "%s: %s\n%s", programName, parsed.error.c_str(),
                     Options::usage().c_str());
        return kExitUsage;
    }
    Server server(parsed.options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
        return kExitFailure;
    }
    std::printf("%s\n", server.listeningLine().c_str());
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write the start-up line\n", programName);
    }
    return server.run();
}

} // namespace sim
