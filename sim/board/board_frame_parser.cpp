#include "sim/board/board_frame_parser.h"

#include "common/crc16_modbus.h"

#include <cstdio>

namespace sim::board {

namespace {

using Item = BoardFrameParser::Item;

enum class Verdict { Frame, NeedMore, NoFrame };

struct Candidate {
    Verdict verdict = Verdict::NeedMore;
    Item::Kind kind = Item::Kind::Modbus;
    std::size_t length = 0;
    std::string reason; // for NoFrame
};

Candidate noFrame(std::string reason) {
    Candidate c;
    c.verdict = Verdict::NoFrame;
    c.reason = std::move(reason);
    return c;
}

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The length a request of this function has on the wire; 0 for a function the board
// does not know, whose length nothing tells.
std::size_t modbusLength(std::uint8_t function) {
    switch (function) {
    case kFunctionReadRegisters:
    case kFunctionWriteRegister:
        return kRegisterFrameLength;
    case kFunctionWriteClock:
        return kClockFrameLength;
    case kFunctionPulse:
        return kPulseFrameLength;
    default:
        return 0;
    }
}

Candidate examineBlock(const std::uint8_t* p, std::size_t n, Item::Kind kind) {
    // Byte 3 is known before the rest: a wrong one ends the candidate at once instead of
    // holding the stream for 72 bytes.
    if (n > kBlockPadOffset && p[kBlockPadOffset] != 0) {
        return noFrame("block header with byte 3 = " + hexByte(p[kBlockPadOffset]));
    }
    if (n < kBlockFrameLength) {
        return {};
    }
    const std::uint8_t* t = p + kBlockTrailerOffset;
    if (t[0] != p[1] || t[1] != p[0] || t[2] != 0 || t[3] != 0) {
        return noFrame("block frame without its trailer");
    }
    Candidate c;
    c.verdict = Verdict::Frame;
    c.kind = kind;
    c.length = kBlockFrameLength;
    return c;
}

Candidate examine(const std::uint8_t* p, std::size_t n) {
    if (n <= kFunctionOffset) {
        return {};
    }
    if (p[0] == kBlockReadLead[0] && p[1] == kBlockReadLead[1]) {
        return examineBlock(p, n, Item::Kind::BlockRead);
    }
    if (p[0] == kBlockWriteLead[0] && p[1] == kBlockWriteLead[1]) {
        return examineBlock(p, n, Item::Kind::BlockWrite);
    }
    const std::uint8_t function = p[kFunctionOffset];
    const std::size_t length = modbusLength(function);
    if (length == 0) {
        return noFrame("no function " + hexByte(function));
    }
    if (n < length) {
        return {};
    }
    const std::size_t sealed =
        function == kFunctionWriteClock ? kClockFrameCrcCovered + kCrcLength : length;
    if (!common::checkCrc16Modbus(p, sealed)) {
        return noFrame("bad CRC on a function " + hexByte(function) + " frame");
    }
    Candidate c;
    c.verdict = Verdict::Frame;
    c.length = length;
    return c;
}

} // namespace

void BoardFrameParser::append(const std::uint8_t* data, std::size_t length, TimePoint now) {
    // Drop what was consumed before growing, so a long-lived link keeps a buffer no
    // larger than one read plus a partial frame.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + length);
    if (length > 0) {
        lastByte_ = now;
    }
}

std::optional<Item> BoardFrameParser::next(TimePoint now) {
    const bool silence = now - lastByte_ >= kBurstGap;
    while (buffered() > 0) {
        const std::uint8_t* at = buffer_.data() + start_;
        Candidate c = examine(at, buffered());
        if (c.verdict == Verdict::NeedMore) {
            if (!silence) {
                break;
            }
            c = noFrame("frame cut short by silence");
        }
        if (c.verdict == Verdict::NoFrame) {
            if (skipped_.empty()) {
                skipReason_ = std::move(c.reason);
            }
            skipped_.push_back(*at);
            ++start_;
            continue;
        }
        if (!skipped_.empty()) {
            // Report the garbage before the frame it was in front of; the frame is found
            // again on the next call.
            break;
        }
        Item item;
        item.kind = c.kind;
        item.bytes.assign(at, at + c.length);
        start_ += c.length;
        return item;
    }
    if (skipped_.empty()) {
        return std::nullopt;
    }
    Item item;
    item.bytes = std::move(skipped_);
    item.reason = std::move(skipReason_);
    skipped_.clear();
    skipReason_.clear();
    return item;
}

std::optional<TimePoint> BoardFrameParser::silenceDeadline() const {
    if (buffered() == 0) {
        return std::nullopt;
    }
    return lastByte_ + kBurstGap;
}

} // namespace sim::board
