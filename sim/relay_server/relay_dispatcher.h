// What the relay server does with one datagram, without touching a socket: the server
// loop hands in what arrived and sends what comes back. Three kinds arrive on the one
// port:
//
//   registration  "AMPRYX-REG <mac>" from a module: remember its address, acknowledge
//   envelope      266 bytes from a phone: forward the frame to the module with that MAC
//                 and remember the phone's IPv4 address for that MAC
//   status reply  from a registered module's address: send it to the phone that last
//                 addressed that module, at the phone port (6000 on real phones)
//
// Anything else is logged and dropped. Only a registered module's own address can make
// the server send to a phone, so the server cannot be used to bounce datagrams at hosts
// that never asked for them.
#pragma once

#include "sim/relay_server/relay_routes.h"
#include "sim/support/ipv4_endpoint.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::relay {

class RelayDispatcher {
public:
    struct Datagram {
        Ipv4Endpoint to;
        std::vector<std::uint8_t> bytes;
    };

    RelayDispatcher(std::uint16_t phonePort, std::chrono::seconds routeLifetime);

    std::vector<Datagram> handle(const std::uint8_t* data, std::size_t length,
                                 const Ipv4Endpoint& from, TimePoint now);

    // Forgets modules that stopped renewing; call when nextExpiry() is reached.
    void expire(TimePoint now);
    std::optional<TimePoint> nextExpiry() const { return routes_.nextExpiry(); }

    const RelayRoutes& routes() const { return routes_; }

private:
    std::vector<Datagram> handleRegistration(const MacAddress& mac, const Ipv4Endpoint& from,
                                             TimePoint now);
    std::vector<Datagram> handleModuleReply(RelayRoutes::Route& route, const std::uint8_t* data,
                                            std::size_t length);
    std::vector<Datagram> handleEnvelope(const std::uint8_t* data, std::size_t length,
                                         const Ipv4Endpoint& from);

    std::uint16_t phonePort_;
    RelayRoutes routes_;
};

} // namespace sim::relay
