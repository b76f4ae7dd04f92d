/*
 * Builds and reads the relay byte layouts in fixed-size arrays. The envelope and the probe are
 * assembled by copying the header, address and tail constants to fixed offsets, and MAC text
 * converts both ways. The reply checks test marker bytes before any status bit is read. The
 * readers take raw pointers and depend on their length checks, or on the caller for the TCP check,
 * to keep their fixed offsets inside the data.
 */
#include "phone/protocol/relay_frames.h"

#include "common/log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace relay {

namespace {

// The integer value of a text the way the phone platform reads one: leading blanks,
// an optional sign, then digits up to the first non-digit; no digits gives 0.
long intValueOf(std::string_view text) {
    // Example: "  -12x" skips two blanks, takes the sign, reads 12 and stops at x, giving -12,
    // whose low 8 bits are 244.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0xFFFFFFFFL) {
            break; // only the low 8 bits matter; stop before overflow
        }
    }
    return negative ? -value : value;
}

} // namespace

Envelope buildRelayEnvelope(const MacAddress& mac, const std::uint8_t* frame,
                            std::size_t frameLength) {
    // Value-initialised, so every frame byte past the copied ones stays zero.
    Envelope envelope{};
    std::copy(kEnvelopeHeader.begin(), kEnvelopeHeader.end(), envelope.begin());
    std::copy(mac.begin(), mac.end(), envelope.begin() + kEnvelopeMacOffset);
    // The capacity is 265 - 10 = 255, so n always fits the single length byte. A 7-byte frame
    // fills bytes 10 to 16, and byte 265 becomes 7.
    const std::size_t n = std::min(frameLength, kEnvelopeFrameCapacity);
    std::copy(frame, frame + n, envelope.begin() + kEnvelopeFrameOffset);
    envelope[kEnvelopeFrameLengthOffset] = static_cast<std::uint8_t>(n);
    return envelope;
}

std::optional<DiscoveryProbe> buildDiscoveryProbe(std::string_view ipv4) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = ipv4.find('.', start);
        parts.push_back(ipv4.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // "1.2.3" and "1.2.3.4.5" are refused here; "..." splits into four empty parts, which count as
    // 0.
    if (ipv4.empty() || parts.size() != 4) {
        return std::nullopt;
    }
    DiscoveryProbe probe{};
    std::copy(kProbeHead.begin(), kProbeHead.end(), probe.begin());
    // a1.a2.a3.a4 travels as a4 a3 a2 a1.
    for (std::size_t i = 0; i < 4; ++i) {
        probe[kProbeHead.size() + i] = static_cast<std::uint8_t>(intValueOf(parts[3 - i]) & 0xFF);
    }
    std::copy(kProbeTail.begin(), kProbeTail.end(), probe.begin() + kProbeHead.size() + 4);
    return probe;
}

std::optional<MacAddress> macFromText(std::string_view text) {
    if (text.size() != kMacTextLength) {
        return std::nullopt;
    }
    MacAddress mac{};
    for (std::size_t i = 0; i < kMacLength; ++i) {
        const int high = common::hexDigitValue(text[2 * i]);
        const int low = common::hexDigitValue(text[2 * i + 1]);
        // A negative value marks a character that is not a hex digit and rejects the whole text.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(16 * high + low);
    }
    return mac;
}

std::string macToText(const std::uint8_t* mac) {
    char text[kMacTextLength + 1];
    for (std::size_t i = 0; i < kMacLength; ++i) {
        // Each call writes two digits and a NUL. The last NUL lands at text[12], which the
        // returned string leaves out; a byte 0x0A becomes "0a".
        std::snprintf(text + 2 * i, 3, "%02x", mac[i]);
    }
    return std::string(text, kMacTextLength);
}

bool isDiscoveryReply(const std::uint8_t* data, std::size_t length) {
    // The nine-byte minimum keeps offsets 3 to 8, the six bytes discoveryReplyMac reads, inside
    // the datagram.
    return length >= kDiscoveryReplyMinLength && data[1] == kDiscoveryReplyMarker1 &&
           data[2] == kDiscoveryReplyMarker2;
}

std::optional<std::string> discoveryReplyMac(const std::uint8_t* data, std::size_t length) {
    if (!isDiscoveryReply(data, length)) {
        return std::nullopt;
    }
    return macToText(data + kDiscoveryReplyMacOffset);
}

bool isTcpStatusReply(const std::uint8_t* buffer) {
    return buffer[kStatusMarkerOffset] == kSwitchMarker;
}

bool isUdpStatusReply(const std::uint8_t* data, std::size_t length) {
    return length >= kStatusReplyMinLength && data[1] == kFrameMarker &&
           data[kStatusMarkerOffset] == kSwitchMarker;
}

bool statusChannelOn(const std::uint8_t* reply, std::size_t index) {
    if (index >= kChannelCount) {
        return false;
    }
    const std::uint8_t mask =
        index < kChannelsPerMaskByte ? reply[kStatusMaskLowOffset] : reply[kStatusMaskHighOffset];
    return ((mask >> (index % kChannelsPerMaskByte)) & 1) != 0;
}

} // namespace relay
