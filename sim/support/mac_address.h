// A module's MAC address: six bytes on the wire, 12 lower-case hex digits in text, the
// form the phone stores and the form the simulators print and accept.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class MacAddress {
public:
    static constexpr std::size_t kLength = 6;
    using Bytes = std::array<std::uint8_t, kLength>;

    MacAddress() = default;
    explicit MacAddress(const Bytes& bytes) : bytes_(bytes) {}

    // Exactly 12 hex digits, either case, no separators.
    static std::optional<MacAddress> parse(std::string_view text);
    static MacAddress fromBytes(const std::uint8_t* data);

    const Bytes& bytes() const { return bytes_; }
    std::string toString() const;

    auto operator<=>(const MacAddress&) const = default;

private:
    Bytes bytes_{};
};

} // namespace sim
