/*
 * Checks a phone's relay envelope field by field and copies out the target MAC and the frame. It
 * stops at the first fault and leaves a reason for the log.
 */
#include "sim/relay_server/relay_envelope.h"

#include "common/log.h"

#include <algorithm>
#include <iterator>

namespace sim::relay {

std::optional<RelayEnvelope::Parsed> RelayEnvelope::parse(const std::uint8_t* data,
                                                          std::size_t length, std::string& reason) {
    // The exact length also guarantees that offset 265 and the MAC bytes read below lie inside the
    // datagram.
    if (length != kLength) {
        reason = std::to_string(length) + " bytes, an envelope has " + std::to_string(kLength);
        return std::nullopt;
    }
    if (!std::equal(std::begin(kHeader), std::end(kHeader), data)) {
        reason = "header " + common::toHex(data, std::size(kHeader));
        return std::nullopt;
    }
    const std::size_t frameLength = data[kFrameLengthOffset];
    // Capping at 248 keeps the frame within bytes 10..257, clear of the length byte at 265. Bytes
    // 258..264 are ignored.
    if (frameLength == 0 || frameLength > kMaxFrameLength) {
        reason = "frame length " + std::to_string(frameLength);
        return std::nullopt;
    }
    Parsed parsed;
    parsed.mac = MacAddress::fromBytes(data + kMacOffset);
    parsed.frame.assign(data + kFrameOffset, data + kFrameOffset + frameLength);
    return parsed;
}

} // namespace sim::relay
