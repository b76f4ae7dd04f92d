// An IPv4 address and port as the simulators see their peers: a module's phone, a
// relay server's modules. Also the one place that turns "HOST[:PORT]" and port texts
// from the command line into numbers, so both simulators accept the same forms.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace sim {

struct Ipv4Endpoint {
    std::uint32_t address = 0; // network byte order, as in sockaddr_in
    std::uint16_t port = 0;    // host byte order

    static Ipv4Endpoint fromSockaddr(const sockaddr_in& sa);
    sockaddr_in toSockaddr() const;

    // "127.0.0.1:5000"
    std::string toString() const;
    // "127.0.0.1"
    std::string addressString() const;

    auto operator<=>(const Ipv4Endpoint&) const = default;
};

// A decimal port 0..65535; 0 stands for "any free port" where a port is bound.
std::optional<std::uint16_t> parsePort(std::string_view text);

// A port that something is sent to, 1..65535: 0 picks a port only where one is bound.
std::optional<std::uint16_t> parseDestinationPort(std::string_view text);

// A dotted IPv4 address only, as for a listen address; network byte order.
std::optional<std::uint32_t> parseIpv4(const std::string& text);

// A dotted IPv4 address or a host name with an IPv4 address; network byte order.
std::optional<std::uint32_t> resolveIpv4(const std::string& host);

// "HOST" or "HOST:PORT"; `defaultPort` when no port is given.
std::optional<Ipv4Endpoint> parseHostPort(std::string_view text, std::uint16_t defaultPort);

} // namespace sim
