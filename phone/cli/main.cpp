// ampryx-cli: switches a relay module's channels from the command line and finds
// modules on the network, on the same frames, control state, link and UDP endpoint as
// the app.
#include "phone/cli/cli_options.h"
#include "phone/cli/direct_session.h"
#include "phone/cli/discover_session.h"
#include "phone/cli/provision_ap_session.h"
#include "phone/cli/provision_session.h"
#include "phone/cli/relay_session.h"

#include "common/log.h"
#include "phone/platform/user_defaults.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// User-defaults key read for the module MAC when relay mode gets no --mac.
constexpr const char* kMacKey = "MacAdress";

} // namespace

int main(int argc, char** argv) {
    // argv[0], the program name, is left out of what the parser sees.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CliParseResult parsed = parseCliArguments(args);
    if (parsed.helpRequested) {
        std::fputs(cliUsage(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "ampryx-cli: %s\n\n%s", parsed.error.c_str(), cliUsage());
        return 2;
    }
    const CliOptions& options = *parsed.options;
    // This happens before any session is created, so diagnostics emitted during start() are
    // already silenced.
    if (!options.verbose) {
        // The link's own diagnostics are for -v; without it only results and errors show.
        common::setLogSink([](const std::string&, const std::string&) {});
    }

    QCoreApplication app(argc, argv);
    std::unique_ptr<CliSession> session;
    // Exit codes: 0 for --help, 2 for bad arguments or a missing MAC, 1 when start() fails,
    // otherwise whatever the session passed to finish(). Discover and both provision commands
    // ignore --relay-server; it only switches the channel commands and status to RelaySession.
    if (options.command == CliOptions::Command::Discover) {
        session = std::make_unique<DiscoverSession>(options, stdout, stderr);
    } else if (options.command == CliOptions::Command::Provision) {
        session = std::make_unique<ProvisionSession>(options, stdout, stderr);
    } else if (options.command == CliOptions::Command::ProvisionAp) {
        session = std::make_unique<ProvisionApSession>(options, stdout, stderr);
    } else if (options.relayServer) {
        std::optional<relay::MacAddress> mac = options.mac;
        if (!mac) {
            const auto stored = UserDefaults::standardUserDefaults().stringForKey(kMacKey);
            // Stored text that does not parse as a MAC is treated like no stored MAC at all.
            mac = stored ? relay::macFromText(*stored) : std::nullopt;
            if (!mac) {
                std::fprintf(stderr, "ampryx-cli: relay mode needs the module's MAC: give --mac "
                                     "MAC (12 hex digits) or store one under \"MacAdress\"\n");
                return 2;
            }
        }
        session = std::make_unique<RelaySession>(options, *mac, stdout, stderr);
    } else {
        session = std::make_unique<DirectSession>(options, stdout, stderr);
    }
    if (!session->start()) {
        return 1;
    }
    // The event loop runs until a session calls finish(), whose queued exit supplies this return
    // value.
    return app.exec();
}
