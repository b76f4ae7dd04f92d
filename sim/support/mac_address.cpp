/*
 * Converts a six-byte MAC between its raw bytes and 12 hex digits with no separators.
 */
#include "sim/support/mac_address.h"

#include "common/log.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr std::size_t kTextLength = MacAddress::kLength * 2;

} // namespace

std::optional<MacAddress> MacAddress::parse(std::string_view text) {
    // Checking the length first keeps every index below inside text; "aabbccddeeff" passes, while
    // "aa:bb:cc:dd:ee:ff" is refused here.
    if (text.size() != kTextLength) {
        return std::nullopt;
    }
    Bytes bytes{};
    for (std::size_t i = 0; i < kLength; ++i) {
        const int high = common::hexDigitValue(text[2 * i]);
        const int low = common::hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Example: "aB" gives 10*16 + 11 = 171 (0xab).
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return MacAddress(bytes);
}

MacAddress MacAddress::fromBytes(const std::uint8_t* data) {
    Bytes bytes{};
    // Reads exactly kLength bytes, so data must have that many.
    std::copy(data, data + kLength, bytes.begin());
    return MacAddress(bytes);
}

std::string MacAddress::toString() const {
    std::string text;
    for (const std::uint8_t b : bytes_) {
        char pair[3];
        // "%02x" keeps leading zeros, so the output is always 12 lower-case digits, which parse
        // reads back.
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

} // namespace sim
