// The relay server's command line. --port 0 picks a free port; the start-up line shows
// the real one, so tests can run side by side.
#pragma once

#include "sim/support/option_reader.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace sim::relay {

struct RelayOptions {
    static constexpr std::uint16_t kServerPort = 45001;
    static constexpr std::uint16_t kPhonePort = 6000;
    // Three registration intervals of the module simulator's default 5 s: one lost
    // datagram, or two, do not drop a module.
    static constexpr std::chrono::seconds kDefaultRouteLifetime{15};

    std::uint32_t listenAddress = 0; // network byte order; 0 = every interface
    std::uint16_t port = kServerPort;
    std::uint16_t phonePort = kPhonePort;
    std::chrono::seconds routeLifetime = kDefaultRouteLifetime;
    bool verbose = false;

    using Parsed = ParsedCommandLine<RelayOptions>;
    static Parsed parse(int argc, const char* const* argv);
    static std::string usage();
};

} // namespace sim::relay
