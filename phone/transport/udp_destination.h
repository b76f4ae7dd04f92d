// Where a UdpEndpoint's datagram goes, or what it binds: at most one socket address per
// family, the port filled in. A send to a literal address builds it on the caller's
// thread, a send to a name builds it on the work queue from the resolver's answer, and a
// bind builds the any-address; all three fill their addresses here.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UdpDestination {
    std::optional<sockaddr_in> ipv4;
    std::optional<sockaddr_in6> ipv6;

    // The socket and address one datagram leaves by; fd < 0 when none fits.
    struct Target {
        int fd = -1;
        const sockaddr* address = nullptr;
        socklen_t length = 0;
    };

    // A dotted IPv4 or an IPv6 address text; nothing for a name or an empty text.
    static std::optional<UdpDestination> fromLiteral(const std::string& host, std::uint16_t port);
    // The first address of each family in a resolver's answer, in the resolver's order.
    static UdpDestination fromLookup(const std::vector<sockaddr_storage>& addresses,
                                     std::uint16_t port);
    // Every local interface of both families.
    static UdpDestination anyInterface(std::uint16_t port);

    // IPv4 first, as long as there is a socket for the family (-1: none).
    Target targetFor(int socket4, int socket6) const;
};
