/*
 * Builds and checks the one-key block: the password is trimmed, the SSID and password are refused
 * when not ASCII or too long, the phone address is parsed, and the pieces are joined between
 * markers with a checksum. passLengths() turns the block into datagram lengths, and
 * acknowledgementMac() reads a module's reply.
 */
#include "phone/provisioning/provisioning_block.h"

#include "phone/protocol/relay_frames.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace provisioning {

namespace {

bool isTrimmed(char c) {
    // White space and line breaks as the phone platform's trimming set counts them in
    // ASCII; anything else (non-ASCII included) is refused later, not trimmed.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// ASCII means bit 7 is clear in every byte; an empty text passes.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

void append(std::vector<std::uint8_t>& block, std::string_view text) {
    block.insert(block.end(), text.begin(), text.end());
}

template <std::size_t N>
void append(std::vector<std::uint8_t>& block, const std::array<std::uint8_t, N>& bytes) {
    block.insert(block.end(), bytes.begin(), bytes.end());
}

} // namespace

std::string trimmedPassword(std::string_view password) {
    // Trims both ends; a password of only white space becomes empty.
    while (!password.empty() && isTrimmed(password.front())) {
        password.remove_prefix(1);
    }
    while (!password.empty() && isTrimmed(password.back())) {
        password.remove_suffix(1);
    }
    return std::string(password);
}

std::string provisioningRefusal(std::string_view ssid, std::string_view password) {
    // ASCII is checked first, so a pair that is both non-ASCII and too long gets the ASCII
    // refusal. Length counts bytes: 60 + 54 passes, 60 + 55 does not.
    if (!isAscii(ssid) || !isAscii(password)) {
        return kNotAsciiText;
    }
    if (ssid.size() + password.size() > kMaxSsidPasswordLength) {
        return kTooLongText;
    }
    return "";
}

std::uint16_t blockChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint16_t combined = 0;
    // Example: bytes 01 02 03 make the words 0x0201 and 0x0003; their exclusive-or 0x0202,
    // inverted, gives 0xFDFD. No bytes at all give 0xFFFF.
    for (std::size_t i = 0; i < length; i += 2) {
        const std::uint16_t high = i + 1 < length ? data[i + 1] : 0;
        combined ^= static_cast<std::uint16_t>(data[i] | (high << 8));
    }
    return static_cast<std::uint16_t>(~combined);
}

std::optional<std::vector<std::uint8_t>> buildProvisioningBlock(std::string_view ssid,
                                                                std::string_view password,
                                                                std::string_view phoneAddress,
                                                                std::string* refusal) {
    const std::string trimmed = trimmedPassword(password);
    std::string why = provisioningRefusal(ssid, trimmed);
    in_addr address{};
    // The address is parsed only when the texts pass, so a text refusal wins over a missing
    // address.
    if (why.empty() && inet_pton(AF_INET, std::string(phoneAddress).c_str(), &address) != 1) {
        why = kNoAddressText;
    }
    if (!why.empty()) {
        if (refusal != nullptr) {
            *refusal = why;
        }
        return std::nullopt;
    }

    std::vector<std::uint8_t> block;
    block.reserve(ssid.size() + trimmed.size() + kBlockOverhead);
    append(block, ssid);
    append(block, kSsidEnd);
    append(block, trimmed);
    append(block, kPasswordEnd);
    std::array<std::uint8_t, kAddressLength> octets{};
    std::memcpy(octets.data(), &address.s_addr, octets.size()); // network order: a first
    append(block, octets);
    append(block, kAddressEnd);
    // The checksum covers every byte before it and is stored low byte first.
    const std::uint16_t checksum = blockChecksum(block.data(), block.size());
    block.push_back(static_cast<std::uint8_t>(checksum & 0xFF));
    block.push_back(static_cast<std::uint8_t>(checksum >> 8));
    append(block, kBlockEnd);
    return block;
}

std::vector<std::size_t> passLengths(const std::vector<std::uint8_t>& block) {
    // A block of n bytes gives 5 + n lengths; the byte 0x41 becomes a 75-byte datagram.
    std::vector<std::size_t> lengths(kPreambleLengths.begin(), kPreambleLengths.end());
    for (std::uint8_t v : block) {
        lengths.push_back(v + kLengthOffset);
    }
    return lengths;
}

std::optional<std::string> acknowledgementMac(const std::uint8_t* data, std::size_t length) {
    // A reply of any other length is ignored; a 13-byte reply yields the MAC text read from offset
    // 3.
    if (data == nullptr || length != kAcknowledgementLength) {
        return std::nullopt;
    }
    return relay::macToText(data + kAcknowledgementMacOffset);
}

} // namespace provisioning
