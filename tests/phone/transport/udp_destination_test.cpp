// Literal addresses are parsed on the caller's thread for every send; the parse of the
// last text is kept per thread, so a run of sends to different addresses and ports
// must still get each its own.
#include "phone/transport/udp_destination.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Case {
    std::string host;
    std::uint16_t port;
    int family; // 0: not a literal
    std::string address;
};

std::string textOf(const UdpDestination& d) {
    char text[INET6_ADDRSTRLEN] = {};
    if (d.ipv4) {
        inet_ntop(AF_INET, &d.ipv4->sin_addr, text, sizeof text);
    } else if (d.ipv6) {
        inet_ntop(AF_INET6, &d.ipv6->sin6_addr, text, sizeof text);
    }
    return text;
}

TEST(UdpDestination, ARunOfLiteralsGivesEachItsOwnAddressAndPort) {
    // In this order, on one thread: the same text with another port, a change of family
    // and back, texts that are not addresses in between.
    const Case cases[] = {
        {"127.0.0.1", 5000, AF_INET, "127.0.0.1"},
        {"127.0.0.1", 6000, AF_INET, "127.0.0.1"},
        {"::1", 7000, AF_INET6, "::1"},
        {"relay.example", 7000, 0, ""},
        {"10.0.0.2", 1, AF_INET, "10.0.0.2"},
        {"", 1, 0, ""},
        {"10.0.0.2", 2, AF_INET, "10.0.0.2"},
        {"10.0.0.256", 2, 0, ""},
        {"127.0.0.1", 5000, AF_INET, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        const auto d = UdpDestination::fromLiteral(c.host, c.port);
        if (c.family == 0) {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->ipv4.has_value(), c.family == AF_INET);
        EXPECT_EQ(d->ipv6.has_value(), c.family == AF_INET6);
        EXPECT_EQ(textOf(*d), c.address);
        const std::uint16_t port = d->ipv4 ? d->ipv4->sin_port : d->ipv6->sin6_port;
        EXPECT_EQ(ntohs(port), c.port);
        const auto family = d->ipv4 ? d->ipv4->sin_family : d->ipv6->sin6_family;
        EXPECT_EQ(family, c.family);
    }
}

} // namespace
