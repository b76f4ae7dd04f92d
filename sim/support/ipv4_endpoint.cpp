/*
 * Converts between Ipv4Endpoint and sockaddr_in, formats endpoints for logs, and turns
 * command-line text into addresses and ports. Addresses stay in network byte order throughout;
 * only the port is swapped at the sockaddr boundary. parseHostPort builds on parsePort and
 * resolveIpv4, and resolveIpv4 tries the dotted form before asking the resolver.
 */
#include "sim/support/ipv4_endpoint.h"

#include "sim/support/option_reader.h"

#include "common/log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace sim {

namespace {
constexpr const char* kTag = "ipv4-endpoint";
constexpr long kMaxPort = 65535;
} // namespace

Ipv4Endpoint Ipv4Endpoint::fromSockaddr(const sockaddr_in& sa) {
    // Only the port goes through ntohs; s_addr is kept in network order.
    return Ipv4Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)};
}

sockaddr_in Ipv4Endpoint::toSockaddr() const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

std::string Ipv4Endpoint::addressString() const {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    // Returning "?" keeps toString usable in a log line even when formatting fails.
    if (::inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) {
        return "?";
    }
    return text;
}

std::string Ipv4Endpoint::toString() const {
    return addressString() + ":" + std::to_string(port);
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    const auto value = parseInteger(text, 0, kMaxPort);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint16_t> parseDestinationPort(std::string_view text) {
    const auto port = parsePort(text);
    // Example: "0" is a port but not a destination port; "65536" is neither.
    return port && *port != 0 ? port : std::nullopt;
}

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
    in_addr numeric{};
    // inet_pton with AF_INET takes only the four-part dotted form; any other text falls through to
    // the resolver in resolveIpv4.
    if (::inet_pton(AF_INET, text.c_str(), &numeric) != 1) {
        return std::nullopt;
    }
    return numeric.s_addr;
}

std::optional<std::uint32_t> resolveIpv4(const std::string& host) {
    if (const auto numeric = parseIpv4(host)) {
        return numeric;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Asks for IPv4 results only and uses the first one returned.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        common::logLine(kTag, "cannot resolve \"%s\": %s", host.c_str(), ::gai_strerror(rc));
        return std::nullopt;
    }
    // The address is copied out before freeaddrinfo releases the list it lives in.
    const auto* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const std::uint32_t address = sa->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

std::optional<Ipv4Endpoint> parseHostPort(std::string_view text, std::uint16_t defaultPort) {
    std::string_view host = text;
    std::uint16_t port = defaultPort;
    // Splits at the last colon: "relay.local:45001" gives that host and port 45001, and "host:"
    // fails because parsePort rejects empty text.
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const auto parsed = parsePort(text.substr(colon + 1));
        if (!parsed) {
            return std::nullopt;
        }
        port = *parsed;
    }
    // ":5000" leaves an empty host, which is refused before any lookup.
    if (host.empty()) {
        return std::nullopt;
    }
    const auto address = resolveIpv4(std::string(host));
    if (!address) {
        return std::nullopt;
    }
    return Ipv4Endpoint{*address, port};
}

} // namespace sim
