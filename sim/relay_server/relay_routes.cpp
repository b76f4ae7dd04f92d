/*
 * Keeps the relay's route table as a plain vector, bounded by capacity_ and searched linearly. It
 * holds one entry per MAC and at most one per module endpoint. registerModule adds or refreshes an
 * entry, and expire removes entries whose last renewal is lifetime_ or more old. nextExpiry gives
 * the moment the next removal falls due. Pointers returned by findByMac and findByModule point
 * into the vector, so a later registerModule or expire may invalidate them.
 */
#include "sim/relay_server/relay_routes.h"

#include <algorithm>

namespace sim::relay {

RelayRoutes::RelayRoutes(std::chrono::seconds lifetime, std::size_t capacity)
    : lifetime_(lifetime), capacity_(capacity) {}

RelayRoutes::Registration RelayRoutes::registerModule(const MacAddress& mac,
                                                      const Ipv4Endpoint& from, TimePoint now) {
    // Removing other MACs at `from` first keeps endpoints unique, so findByModule never has two
    // candidates; a route with this same MAC survives and is updated below.
    std::erase_if(routes_, [&](const Route& r) { return r.module == from && r.mac != mac; });
    if (Route* route = findByMac(mac)) {
        const bool moved = route->module != from;
        route->module = from;
        route->renewed = now;
        return moved ? Registration::Moved : Registration::Renewed;
    }
    // Capacity is checked only for an unknown MAC, so renewals and moves still succeed on a full
    // table.
    if (routes_.size() >= capacity_) {
        return Registration::Refused;
    }
    routes_.push_back(Route{mac, from, now, std::nullopt});
    return Registration::New;
}

RelayRoutes::Route* RelayRoutes::findByMac(const MacAddress& mac) {
    const auto it =
        std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.mac == mac; });
    return it == routes_.end() ? nullptr : &*it;
}

RelayRoutes::Route* RelayRoutes::findByModule(const Ipv4Endpoint& from) {
    const auto it = std::find_if(routes_.begin(), routes_.end(),
                                 [&](const Route& r) { return r.module == from; });
    return it == routes_.end() ? nullptr : &*it;
}

std::vector<MacAddress> RelayRoutes::expire(TimePoint now) {
    std::vector<MacAddress> gone;
    std::erase_if(routes_, [&](const Route& r) {
        // Example: with a lifetime of 15 s, a route renewed at t=0 is kept at t=14.9 s and removed
        // from t=15 s on.
        if (now - r.renewed < lifetime_) {
            return false;
        }
        gone.push_back(r.mac);
        return true;
    });
    return gone;
}

std::optional<TimePoint> RelayRoutes::nextExpiry() const {
    std::optional<TimePoint> next;
    for (const Route& r : routes_) {
        // Uses the same boundary as expire, so waking at this time finds the route due; an empty
        // table gives nullopt.
        const TimePoint end = r.renewed + lifetime_;
        if (!next || end < *next) {
            next = end;
        }
    }
    return next;
}

} // namespace sim::relay
