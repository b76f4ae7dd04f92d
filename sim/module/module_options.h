// The module simulator's command line. Every port may be 0 for "any free port"; the
// start-up line then shows the real one, so tests can run side by side.
#pragma once

#include "sim/module/module_fault.h"
#include "sim/module/module_wire.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/mac_address.h"
#include "sim/support/option_reader.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sim::module {

struct ModuleOptions {
    // 02 is a locally administered MAC, so it cannot clash with real hardware; the other
    // five bytes spell "AMPRX".
    static constexpr const char* kDefaultMac = "02414d505258";
    static constexpr std::chrono::seconds kDefaultRegisterInterval{5};

    std::uint32_t listenAddress = 0; // network byte order; 0 = every interface
    std::uint16_t tcpPort = kCommandPort;
    std::uint16_t udpPort = kDiscoveryPort;
    std::uint16_t replyPort = kPhonePort;
    MacAddress mac = *MacAddress::parse(kDefaultMac);
    std::optional<Ipv4Endpoint> relayServer;
    std::chrono::seconds registerInterval = kDefaultRegisterInterval;
    ModuleFault fault;
    bool verbose = false;

    using Parsed = ParsedCommandLine<ModuleOptions>;
    static Parsed parse(int argc, const char* const* argv);
    static std::string usage();
};

} // namespace sim::module
