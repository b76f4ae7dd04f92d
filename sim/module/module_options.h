// The module simulator's command line. Every port may be 0 for "any free port"; the
// start-up line then shows the real one, so tests can run side by side.
#pragma once

#include "sim/module/module_fault.h"
#include "sim/module/module_wire.h"
#include "sim/module/provisioning_fault.h"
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

    // Set-up. One-key listens only when a port is given (--one-key: 6001): a module on
    // the network does not, and tests outside the namespace must not hold 6001.
    std::optional<std::uint16_t> oneKeyPort;
    // Where the module reports from once it has joined the network; the listen address
    // (and so the kernel's choice) when absent.
    std::optional<std::uint32_t> joinedAddress;
    ProvisioningFault provisioningFault;
    // Soft-AP: the set-up probe, "AT@" and the configuration command on the discovery
    // port, "PSTU" on the read port.
    bool softAp = false;
    std::uint16_t readProbePort = kReadProbePort;
    enum class QueryReply { None, Text, Discovery };
    QueryReply queryReply = QueryReply::Text;
    std::string queryReplyText = "+ok";

    using Parsed = ParsedCommandLine<ModuleOptions>;
    static Parsed parse(int argc, const char* const* argv);
    static std::string usage();
};

} // namespace sim::module
