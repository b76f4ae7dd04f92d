/*
 * Reads the phone's one-key set-up out of the lengths of datagrams, builds the module's
 * acknowledgement, and sorts soft-AP datagrams by their text. OneKeyDecoder turns each length into
 * a byte by subtracting the length offset and keeps the bytes in order. After every byte it asks
 * splitOneKeyBlock whether the bytes so far have the block's marker layout, and a block that
 * splits is then compared against oneKeyCheck. buildOneKeyAck and classifySoftAp keep no state,
 * and printable escapes bytes for log lines.
 */
#include "sim/module/module_provisioning.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace sim::module {

namespace {

constexpr std::size_t kPreambleLength = std::size(kOneKeyPreamble);
// The longest datagram that still carries a byte: 0xFF + 10.
constexpr std::size_t kLongestByteDatagram = 0xFF + kOneKeyLengthOffset;

bool startsWith(const std::uint8_t* data, std::size_t length, std::string_view prefix) {
    return length >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

bool pairAt(const std::vector<std::uint8_t>& raw, std::size_t at, std::uint8_t marker) {
    return at + 1 < raw.size() && raw[at] == marker && raw[at + 1] == marker;
}

} // namespace

std::string OneKeyBlock::phoneText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", phone[0], phone[1], phone[2], phone[3]);
    return text;
}

// Pairs the bytes into words, low byte first, and an odd last byte becomes a word with a zero high
// byte. For 01 02 03 the words are 0x0201 and 0x0003, their exclusive-or is 0x0202 and the result
// is 0xFDFD. An empty range gives 0xFFFF.
std::uint16_t oneKeyCheck(const std::uint8_t* data, std::size_t length) {
    unsigned combined = 0;
    for (std::size_t i = 0; i < length; i += 2) {
        combined ^= data[i] | (i + 1 < length ? data[i + 1] << 8 : 0);
    }
    return static_cast<std::uint16_t>(~combined & 0xFFFF);
}

// Reads the layout from the end: the end marker at n-2, the check (low byte first) at n-4, the
// address end marker at n-6, the four phone bytes at n-10 and the password end marker at n-12. For
// ssid "ab" and password "xyz", n is 19: the SSID marker sits at 2, the password at 4..6 and its
// end marker at 7.
std::optional<OneKeyBlock> splitOneKeyBlock(const std::vector<std::uint8_t>& raw) {
    const std::size_t n = raw.size();
    if (n < kOneKeyFixedBytes || n > kOneKeyBlockCapacity || !pairAt(raw, n - 2, kOneKeyBlockEnd) ||
        !pairAt(raw, n - 6, kOneKeyAddressEnd) || !pairAt(raw, n - 12, kOneKeyPasswordEnd)) {
        return std::nullopt;
    }
    // The SSID ends at the first 10 10: a name is plain text and holds no such bytes.
    const std::size_t textsEnd = n - 12;
    std::size_t ssidEnd = 0;
    // Stops at the first SSID marker pair, or one byte short of the texts' end.
    while (ssidEnd + 1 < textsEnd && !pairAt(raw, ssidEnd, kOneKeySsidEnd)) {
        ++ssidEnd;
    }
    // If the only pair found overlaps the password end marker, ssidEnd + 2 passes textsEnd and the
    // block is refused.
    if (!pairAt(raw, ssidEnd, kOneKeySsidEnd) || ssidEnd + 2 > textsEnd) {
        return std::nullopt;
    }
    OneKeyBlock block;
    block.ssid.assign(raw.begin(), raw.begin() + static_cast<long>(ssidEnd));
    block.password.assign(raw.begin() + static_cast<long>(ssidEnd + 2),
                          raw.begin() + static_cast<long>(textsEnd));
    std::copy_n(raw.begin() + static_cast<long>(n - 10), block.phone.size(), block.phone.begin());
    block.check = static_cast<std::uint16_t>(raw[n - 4] | raw[n - 3] << 8);
    return block;
}

// Runs on a preamble: it drops the half-collected bytes and treats lengths as block bytes again.
void OneKeyDecoder::reset() {
    bytes_.clear();
    inBlock_ = true;
}

// Before the first preamble, and after a finished block or an out-of-range length, inBlock_ is
// false, so lengths only feed the preamble window.
OneKeyDecoder::Result OneKeyDecoder::feed(std::size_t length) {
    recent_.push_back(length);
    if (recent_.size() > kPreambleLength) {
        recent_.erase(recent_.begin());
    }
    if (std::equal(recent_.begin(), recent_.end(), std::begin(kOneKeyPreamble),
                   std::end(kOneKeyPreamble))) {
        // The preamble's own lengths were taken for block bytes meanwhile; a new block
        // starts after them.
        reset();
        return {};
    }
    if (!inBlock_) {
        return {};
    }
    if (length < kOneKeyLengthOffset || length > kLongestByteDatagram) {
        inBlock_ = false; // no byte of any block: wait for the next preamble
        return {};
    }
    // A length equal to the offset gives byte 0, and the longest byte datagram gives 0xFF.
    bytes_.push_back(static_cast<std::uint8_t>(length - kOneKeyLengthOffset));
    if (bytes_.size() > kOneKeyBlockCapacity) {
        inBlock_ = false;
        return {};
    }
    // Runs after every byte, so a block is taken as soon as its final end marker arrives.
    const auto block = splitOneKeyBlock(bytes_);
    if (!block) {
        return {};
    }
    Result result;
    result.raw = bytes_;
    // The check covers the SSID through the address end marker, and leaves out its own two bytes
    // and the end marker.
    if (oneKeyCheck(bytes_.data(), bytes_.size() - 4) == block->check) {
        result.kind = Result::Kind::Block;
        result.block = *block;
        inBlock_ = false;
    } else {
        // Maybe the check itself looked like an end marker: go on collecting until the
        // capacity or the next preamble decides.
        result.kind = Result::Kind::BadCheck;
    }
    return result;
}

std::vector<std::uint8_t> buildOneKeyAck(const MacAddress& mac, std::uint32_t address,
                                         std::size_t length) {
    // The buffer is at least the full acknowledgement, so the MAC and address copies stay in
    // bounds. The resize then cuts a short faulty acknowledgement, losing the tail of the address
    // or the MAC, or leaves a longer one padded with zeros.
    std::vector<std::uint8_t> ack(std::max(length, kOneKeyAckLength), 0);
    std::copy(std::begin(kOneKeyAckLead), std::end(kOneKeyAckLead), ack.begin());
    std::copy(mac.bytes().begin(), mac.bytes().end(),
              ack.begin() + static_cast<long>(kOneKeyAckMacOffset));
    // Copied as it sits in memory, so an address held in network byte order goes out in that
    // order.
    std::memcpy(ack.data() + kOneKeyAckAddressOffset, &address, sizeof address);
    ack.resize(length);
    return ack;
}

SoftApDatagram classifySoftAp(const std::uint8_t* data, std::size_t length) {
    SoftApDatagram datagram;
    if (length == kSetUpProbeLength && std::equal(data, data + length, std::begin(kProbeLead))) {
        datagram.kind = SoftApDatagram::Kind::SetUpProbe;
    } else if (length == std::strlen(kQueryText) && startsWith(data, length, kQueryText)) {
        datagram.kind = SoftApDatagram::Kind::Query;
    } else if (startsWith(data, length, "AT$")) {
        const std::string_view text(reinterpret_cast<const char*>(data), length);
        const std::string_view head = kConfigurationHead;
        const std::string_view middle = kConfigurationMiddle;
        const std::string_view tail = kConfigurationTail;
        datagram.kind = SoftApDatagram::Kind::BadConfiguration;
        // The length test keeps the head and tail from overlapping and leaves room for the field
        // marker between them.
        if (text.size() >= head.size() + middle.size() + tail.size() &&
            text.substr(0, head.size()) == head && text.substr(text.size() - tail.size()) == tail) {
            const std::string_view fields =
                text.substr(head.size(), text.size() - head.size() - tail.size());
            // The name is the phone's text up to the first field marker; the password,
            // which may hold ";;" itself, is everything after it.
            if (const auto at = fields.find(middle); at != std::string_view::npos) {
                datagram.kind = SoftApDatagram::Kind::Configuration;
                datagram.ssid = fields.substr(0, at);
                datagram.password = fields.substr(at + middle.size());
            }
        }
    }
    return datagram;
}

std::string printable(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a \x in the log always marks an escape.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            // Four characters of \xNN plus the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            text += escaped;
        }
    }
    return text;
}

} // namespace sim::module
