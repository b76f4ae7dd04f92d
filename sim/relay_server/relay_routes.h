// The relay server's memory: which address each module registered from, and which phone
// last spoke to it. A module renews its registration every few seconds; one that stops
// is forgotten after `lifetime`, so frames are not sent into a dead NAT mapping forever.
#pragma once

#include "sim/support/ipv4_endpoint.h"
#include "sim/support/mac_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::relay {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class RelayRoutes {
public:
    struct Route {
        MacAddress mac;
        Ipv4Endpoint module;
        TimePoint renewed;
        std::optional<std::uint32_t> phoneAddress; // network byte order
    };

    enum class Registration { New, Renewed, Moved, Refused };

    // Registrations are unauthenticated, so their number is bounded: a flood of made-up
    // MACs fills the table up to here and no further.
    static constexpr std::size_t kDefaultCapacity = 1024;

    explicit RelayRoutes(std::chrono::seconds lifetime, std::size_t capacity = kDefaultCapacity);

    // Records that `mac` is reachable at `from`. One address belongs to one module: a
    // route that another MAC held at `from` is dropped (the module behind it restarted
    // with a new MAC, or its NAT mapping was handed on).
    Registration registerModule(const MacAddress& mac, const Ipv4Endpoint& from, TimePoint now);

    Route* findByMac(const MacAddress& mac);
    Route* findByModule(const Ipv4Endpoint& from);

    // Forgets routes not renewed within the lifetime; returns their MACs.
    std::vector<MacAddress> expire(TimePoint now);
    std::optional<TimePoint> nextExpiry() const;

    std::size_t size() const { return routes_.size(); }

private:
    std::chrono::seconds lifetime_;
    std::size_t capacity_;
    std::vector<Route> routes_;
};

} // namespace sim::relay
