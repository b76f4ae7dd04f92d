/*
 * Buffers one peer's bytes and pulls fixed-length requests out of them one at a time. next tries
 * decode at the current start. A failed decode moves one byte into a skipped run, which comes back
 * as a single Skipped item ahead of the frame that ended it. decode picks the layout by the kind
 * byte: read/write frames are checked by an XOR of three bytes, and all others are treated as
 * pulse frames and checked by CRC. Intact frames the module cannot carry out come back as Rejected
 * with a reason, and their bytes are consumed like those of an accepted frame.
 */
#include "sim/module/module_frame_parser.h"

#include "sim/module/module_wire.h"

#include "common/crc16_modbus.h"

namespace sim::module {

namespace {

using Item = ModuleFrameParser::Item;

Item rejected(const std::uint8_t* frame, std::string reason) {
    Item item;
    item.kind = Item::Kind::Rejected;
    item.reason = std::move(reason);
    // Copies exactly kRequestLength bytes, so `frame` must point at that many.
    item.bytes.assign(frame, frame + kRequestLength);
    return item;
}

Item accepted(const std::uint8_t* frame, const ModuleRequest& request) {
    Item item;
    item.kind = Item::Kind::Request;
    item.request = request;
    item.bytes.assign(frame, frame + kRequestLength);
    return item;
}

std::optional<Item> decodeReadWrite(const std::uint8_t* frame) {
    const std::uint8_t command = frame[kRwCommandOffset];
    const std::uint8_t switchId = frame[kRwSwitchOffset];
    const std::uint8_t status = frame[kRwStatusOffset];
    // Example: command 3, switch 5, status 1 need a check byte of 3^5^1 = 7. A mismatch returns
    // nothing, so next slides one byte instead of rejecting a frame whose start is unproven.
    if ((command ^ switchId ^ status) != frame[kRwCheckOffset]) {
        return std::nullopt;
    }
    ModuleRequest request;
    request.device = frame[kDeviceOffset];
    if (command == kCommandRead) {
        // The phone always sends 0 0 here; anything else is a frame built wrong.
        if (switchId != 0 || status != 0) {
            return rejected(frame, "read request with switch " + std::to_string(switchId) +
                                       " status " + std::to_string(status));
        }
        request.kind = ModuleRequest::Kind::Read;
        return accepted(frame, request);
    }
    if (command != kCommandSet) {
        return rejected(frame, "unknown command " + std::to_string(command));
    }
    if (status != kStatusOn && status != kStatusOff) {
        return rejected(frame, "status " + std::to_string(status) + " is neither on nor off");
    }
    request.on = status == kStatusOn;
    // The all-switches id is tested before the range check, so it never counts as a missing
    // channel.
    if (switchId == kSwitchAll) {
        request.kind = ModuleRequest::Kind::SetAll;
        return accepted(frame, request);
    }
    if (switchId < kFirstSwitchId || switchId >= kFirstSwitchId + kChannelCount) {
        return rejected(frame, "no channel " + std::to_string(switchId));
    }
    request.kind = ModuleRequest::Kind::SetChannel;
    // Switch ids from kFirstSwitchId upward map to channel 0 upward; an id at or past
    // kFirstSwitchId + kChannelCount was refused above.
    request.channel = switchId - kFirstSwitchId;
    return accepted(frame, request);
}

std::optional<Item> decodePulse(const std::uint8_t* frame) {
    if (!common::checkCrc16Modbus(frame, kRequestLength)) {
        return std::nullopt;
    }
    const std::uint8_t index = frame[kPulseChannelOffset];
    const std::uint8_t action = frame[kPulseActionOffset];
    // Pulse frames carry a zero-based channel index, unlike the read/write switch id.
    if (index >= kChannelCount) {
        return rejected(frame, "pulse on channel index " + std::to_string(index));
    }
    if (action != kPulseAction) {
        return rejected(frame, "unknown pulse action " + std::to_string(action));
    }
    ModuleRequest request;
    request.kind = ModuleRequest::Kind::Pulse;
    request.device = frame[kDeviceOffset];
    request.channel = index;
    // The raw byte allows 0..255 s; ModuleChannels::apply turns 0 into off at once.
    request.keepSeconds = frame[kPulseKeepOffset];
    return accepted(frame, request);
}

} // namespace

std::optional<Item> ModuleFrameParser::decode(const std::uint8_t* frame) {
    if (frame[kMarkerOffset] != kFrameMarker) {
        return std::nullopt;
    }
    if (frame[kKindOffset] == kReadWriteMarker) {
        return decodeReadWrite(frame);
    }
    // Any kind byte other than the read/write marker is decoded as a pulse, and only the CRC
    // decides whether a frame starts here.
    return decodePulse(frame);
}

void ModuleFrameParser::append(const std::uint8_t* data, std::size_t length) {
    // Drop what was consumed before growing, so a long-lived connection keeps a buffer
    // no larger than one read plus a partial frame.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + length);
}

std::optional<Item> ModuleFrameParser::next() {
    // Fewer than kRequestLength bytes left ends the loop; they stay buffered for the next append.
    while (buffered() >= kRequestLength) {
        const std::uint8_t* candidate = buffer_.data() + start_;
        std::optional<Item> item = decode(candidate);
        if (!item) {
            skipped_.push_back(*candidate);
            // Example: two garbage bytes before a valid frame are both skipped in this call, then
            // the break returns them as one Skipped item. The next call decodes the frame again at
            // the unchanged start_ and returns it.
            ++start_;
            continue;
        }
        if (!skipped_.empty()) {
            // Report the garbage before the frame it was in front of; the frame is
            // decoded again on the next call.
            break;
        }
        start_ += kRequestLength;
        return item;
    }
    // A skipped run is also flushed when the buffer runs short, so garbage is reported without
    // waiting for a later frame.
    if (skipped_.empty()) {
        return std::nullopt;
    }
    Item item;
    item.kind = Item::Kind::Skipped;
    item.bytes = std::move(skipped_);
    // A moved-from vector's contents are unspecified; clearing it gives the next run an empty
    // start.
    skipped_.clear();
    return item;
}

} // namespace sim::module
