/*
 * Builds and parses the relay's two text datagrams, a registration and its acknowledgement. Each
 * is a fixed prefix followed by the MAC as 12 hex digits. The prefixes differ, so neither parser
 * accepts the other's message.
 */
#include "sim/support/relay_registration.h"

#include <string_view>

namespace sim {

namespace {

constexpr std::string_view kRegisterPrefix = "AMPRYX-REG ";
constexpr std::string_view kAckPrefix = "AMPRYX-ACK ";

std::optional<MacAddress> parseWithPrefix(std::string_view prefix, const std::uint8_t* data,
                                          std::size_t length) {
    // The bytes are viewed as text without a terminator, so length alone bounds the read.
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    // Everything after the prefix must be the MAC alone; a trailing newline or space makes
    // MacAddress::parse fail on the length check.
    return MacAddress::parse(text.substr(prefix.size()));
}

} // namespace

std::string RelayRegistration::buildRegister(const MacAddress& mac) {
    return std::string(kRegisterPrefix) + mac.toString();
}

std::string RelayRegistration::buildAck(const MacAddress& mac) {
    return std::string(kAckPrefix) + mac.toString();
}

std::optional<MacAddress> RelayRegistration::parseRegister(const std::uint8_t* data,
                                                           std::size_t length) {
    return parseWithPrefix(kRegisterPrefix, data, length);
}

std::optional<MacAddress> RelayRegistration::parseAck(const std::uint8_t* data,
                                                      std::size_t length) {
    return parseWithPrefix(kAckPrefix, data, length);
}

} // namespace sim
