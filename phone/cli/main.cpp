// ampryx-cli: switches a relay module's channels from the command line, on the same
// frames, control state and TCP link as the app.
#include "phone/cli/cli_options.h"
#include "phone/cli/direct_session.h"

#include "common/log.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const CliParseResult parsed = parseCliArguments(args);
    if (parsed.helpRequested) {
        std::fputs(cliUsage(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "ampryx-cli: %s\n\n%s", parsed.error.c_str(), cliUsage());
        return 2;
    }

    if (!parsed.options->verbose) {
        // The link's own diagnostics are for -v; without it only results and errors show.
        common::setLogSink([](const std::string&, const std::string&) {});
    }
    QCoreApplication app(argc, argv);
    DirectSession session(*parsed.options, stdout, stderr);
    if (!session.start()) {
        return 1;
    }
    return app.exec();
}
