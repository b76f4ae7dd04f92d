#include "phone/transport/udp_destination.h"

#include <arpa/inet.h>

namespace {

sockaddr_in ipv4Address(const in_addr& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    a.sin_port = htons(port);
    return a;
}

sockaddr_in6 ipv6Address(const in6_addr& address, std::uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = address;
    a.sin6_port = htons(port);
    return a;
}

} // namespace

std::optional<UdpDestination> UdpDestination::fromLiteral(const std::string& host,
                                                          std::uint16_t port) {
    // A stream of sends goes to one address: its text is parsed once per thread, not
    // once per datagram. An empty text parses to nothing, as the first one here says.
    thread_local std::string lastHost;
    thread_local std::optional<UdpDestination> lastParsed;
    if (host != lastHost) {
        lastParsed.reset();
        in_addr a4{};
        in6_addr a6{};
        if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
            lastParsed = UdpDestination{ipv4Address(a4, 0), std::nullopt};
        } else if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
            lastParsed = UdpDestination{std::nullopt, ipv6Address(a6, 0)};
        }
        lastHost = host;
    }
    if (!lastParsed) {
        return std::nullopt;
    }
    UdpDestination d = *lastParsed;
    if (d.ipv4) {
        d.ipv4->sin_port = htons(port);
    }
    if (d.ipv6) {
        d.ipv6->sin6_port = htons(port);
    }
    return d;
}

UdpDestination UdpDestination::fromLookup(const std::vector<sockaddr_storage>& addresses,
                                          std::uint16_t port) {
    UdpDestination d;
    for (const sockaddr_storage& a : addresses) {
        if (a.ss_family == AF_INET && !d.ipv4) {
            // Only the address is taken: a resolver may leave odd bytes in the rest.
            d.ipv4 = ipv4Address(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, port);
        } else if (a.ss_family == AF_INET6 && !d.ipv6) {
            const auto& six = *reinterpret_cast<const sockaddr_in6*>(&a);
            d.ipv6 = ipv6Address(six.sin6_addr, port);
            // A link-local address means nothing without its interface.
            d.ipv6->sin6_scope_id = six.sin6_scope_id;
        }
    }
    return d;
}

UdpDestination UdpDestination::anyInterface(std::uint16_t port) {
    in_addr any4{};
    any4.s_addr = htonl(INADDR_ANY);
    return UdpDestination{ipv4Address(any4, port), ipv6Address(in6addr_any, port)};
}

UdpDestination::Target UdpDestination::targetFor(int socket4, int socket6) const {
    if (socket4 >= 0 && ipv4) {
        return {socket4, reinterpret_cast<const sockaddr*>(&*ipv4), sizeof(sockaddr_in)};
    }
    if (socket6 >= 0 && ipv6) {
        return {socket6, reinterpret_cast<const sockaddr*>(&*ipv6), sizeof(sockaddr_in6)};
    }
    return {};
}
