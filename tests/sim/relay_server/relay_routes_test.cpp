/*
 * Exercises RelayRoutes, a table of module routes looked up both by MAC and by module endpoint,
 * using explicit times. registerModule reports whether a route is new, renewed, moved or refused.
 * expire removes the routes whose lifetime has run out and returns their MACs, and nextExpiry
 * gives the earliest deadline, or nothing when the table is empty.
 */
#include "sim/relay_server/relay_routes.h"

#include <gtest/gtest.h>

namespace {

using sim::Ipv4Endpoint;
using sim::MacAddress;
using sim::relay::RelayRoutes;
using sim::relay::TimePoint;
using Registration = RelayRoutes::Registration;
using std::chrono::seconds;

const TimePoint t0{seconds(1000)};
const MacAddress macA = *MacAddress::parse("0200000000aa");
const MacAddress macB = *MacAddress::parse("0200000000bb");
const Ipv4Endpoint here{0x0100007F, 40001}; // 127.0.0.1
// Same address as here but another port, which is enough to count as a different module endpoint.
const Ipv4Endpoint there{0x0100007F, 40002};

TEST(RelayRoutes, RenewalKeepsARouteAliveAndSilenceEndsIt) {
    RelayRoutes routes(seconds(15));
    EXPECT_EQ(routes.registerModule(macA, here, t0), Registration::New);
    EXPECT_EQ(routes.registerModule(macA, here, t0 + seconds(10)), Registration::Renewed);
    // The lifetime counts from the last registration: t0 + 10 + 15.
    EXPECT_EQ(routes.nextExpiry(), t0 + seconds(25));

    EXPECT_TRUE(routes.expire(t0 + seconds(24)).empty());
    ASSERT_NE(routes.findByMac(macA), nullptr);
    // A route expires at its deadline itself, not only after it.
    EXPECT_EQ(routes.expire(t0 + seconds(25)), std::vector<MacAddress>{macA});
    EXPECT_EQ(routes.findByMac(macA), nullptr);
    EXPECT_EQ(routes.findByModule(here), nullptr);
    EXPECT_FALSE(routes.nextExpiry());
}

TEST(RelayRoutes, AModuleThatMovesIsFollowedAndAnAddressServesOneMac) {
    RelayRoutes routes(seconds(15));
    routes.registerModule(macA, here, t0);
    // Sets the phone by hand, to show below that a move keeps it.
    routes.findByMac(macA)->phoneAddress = 0x0200007F;
    EXPECT_EQ(routes.registerModule(macA, there, t0 + seconds(1)), Registration::Moved);
    EXPECT_EQ(routes.findByModule(here), nullptr);
    ASSERT_NE(routes.findByModule(there), nullptr);
    EXPECT_EQ(routes.findByModule(there)->phoneAddress, 0x0200007F) << "the phone stays known";

    // A new MAC from the same address replaces the old one there.
    EXPECT_EQ(routes.registerModule(macB, there, t0 + seconds(2)), Registration::New);
    EXPECT_EQ(routes.findByMac(macA), nullptr);
    ASSERT_NE(routes.findByModule(there), nullptr);
    EXPECT_EQ(routes.findByModule(there)->mac, macB);
    EXPECT_EQ(routes.size(), 1u);
}

TEST(RelayRoutes, RefusesNewModulesWhenFullButStillRenewsKnownOnes) {
    // The second argument caps the table at one route.
    RelayRoutes routes(seconds(15), 1);
    EXPECT_EQ(routes.registerModule(macA, here, t0), Registration::New);
    EXPECT_EQ(routes.registerModule(macB, there, t0), Registration::Refused);
    EXPECT_EQ(routes.findByMac(macB), nullptr);
    // A known MAC is still renewed while the table is full.
    EXPECT_EQ(routes.registerModule(macA, here, t0 + seconds(5)), Registration::Renewed);
}

} // namespace
