#include "sim/board/board_frame_parser.h"

#include "common/crc16_modbus.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace sim::board {

namespace {

using Item = BoardFrameParser::Item;

// LengthUnknown: a Modbus function whose requests say nothing of their length.
enum class Verdict { Frame, NeedMore, NoFrame, LengthUnknown };

// Why no frame starts at a position. Told in words only for the first byte of a run that
// is reported: most positions of a stream of noise are rejected without a word.
enum class Why { BlockPad, BlockTrailer, TooLong, BadCrc, NoFunction, CutShort };

struct Candidate {
    Verdict verdict = Verdict::NeedMore;
    Item::Kind kind = Item::Kind::Modbus;
    std::size_t length = 0;
    Why why = Why::CutShort; // for NoFrame
};

Candidate noFrame(Why why) {
    Candidate c;
    c.verdict = Verdict::NoFrame;
    c.why = why;
    return c;
}

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The words for `why`, about the bytes at `p`: as many as the verdict looked at.
std::string describe(Why why, const std::uint8_t* p) {
    switch (why) {
    case Why::BlockPad:
        return "block header with byte 3 = " + hexByte(p[kBlockPadOffset]);
    case Why::BlockTrailer:
        return "block frame without its trailer";
    case Why::TooLong:
        return "a function " + hexByte(p[kFunctionOffset]) + " frame longer than any frame";
    case Why::BadCrc:
        return "bad CRC on a function " + hexByte(p[kFunctionOffset]) + " frame";
    case Why::NoFunction:
        return "no function " + hexByte(p[kFunctionOffset]);
    case Why::CutShort:
        break;
    }
    return "frame cut short by silence";
}

// The length a request of the board's own functions has on the wire; 0 for the others.
std::size_t boardLength(std::uint8_t function) {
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

// Where each function code stands in kStandardRequests; -1 for the other codes. Looked up
// at every position of a stream that may be noise, so it must cost next to nothing.
constexpr auto kStandardIndex = [] {
    std::array<int, UINT8_MAX + 1> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kStandardRequests); ++i) {
        index[kStandardRequests[i].function] = static_cast<int>(i);
    }
    return index;
}();

// The length of a standard request the board lacks: 0 while its byte count has not come
// yet, nothing for a function outside the standard ones.
std::optional<std::size_t> standardLength(const std::uint8_t* p, std::size_t n) {
    const int at = kStandardIndex[p[kFunctionOffset]];
    if (at < 0) {
        return std::nullopt;
    }
    const StandardRequest& r = kStandardRequests[static_cast<std::size_t>(at)];
    if (r.countOffset == 0) {
        return r.length;
    }
    return n > r.countOffset ? r.length + p[r.countOffset] : 0;
}

Candidate examineBlock(const std::uint8_t* p, std::size_t n, Item::Kind kind) {
    // Byte 3 is known before the rest: a wrong one ends the candidate at once instead of
    // holding the stream for 72 bytes.
    if (n > kBlockPadOffset && p[kBlockPadOffset] != 0) {
        return noFrame(Why::BlockPad);
    }
    if (n < kBlockFrameLength) {
        return {};
    }
    const std::uint8_t* t = p + kBlockTrailerOffset;
    if (t[0] != p[1] || t[1] != p[0] || t[2] != 0 || t[3] != 0) {
        return noFrame(Why::BlockTrailer);
    }
    Candidate c;
    c.verdict = Verdict::Frame;
    c.kind = kind;
    c.length = kBlockFrameLength;
    return c;
}

// What starts at `p` when its first bytes tell how long it is: a block frame, a request
// of the board's own functions or of a standard one.
Candidate examineKnown(const std::uint8_t* p, std::size_t n) {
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
    std::size_t length = boardLength(function);
    if (length == 0) {
        const auto standard = standardLength(p, n);
        if (!standard) {
            Candidate c;
            c.verdict = Verdict::LengthUnknown;
            return c;
        }
        length = *standard;
    }
    if (length > kLongestFrameLength) {
        return noFrame(Why::TooLong);
    }
    if (length == 0 || n < length) {
        return {};
    }
    const std::size_t sealed =
        function == kFunctionWriteClock ? kClockFrameCrcCovered + kCrcLength : length;
    if (!common::checkCrc16Modbus(p, sealed)) {
        return noFrame(Why::BadCrc);
    }
    Candidate c;
    c.verdict = Verdict::Frame;
    c.length = length;
    return c;
}

// The first `length` bytes at `p` as a request of a function that says nothing of its
// length: one when they end in their own CRC.
Candidate sealedRun(const std::uint8_t* p, std::size_t length) {
    if (length >= kShortestRequestLength && common::checkCrc16Modbus(p, length)) {
        Candidate c;
        c.verdict = Verdict::Frame;
        c.length = length;
        return c;
    }
    return noFrame(Why::NoFunction);
}

// Where the next frame of a known length lies behind a position. One pass over a buffer
// that does not change meanwhile looks at each position once, for all the positions in
// front of it: a stream of noise costs a look per byte, not one per byte behind each.
class WholeFrameScan {
public:
    WholeFrameScan(const std::uint8_t* data, std::size_t end) : data_(data), end_(end) {}

    // How far behind `at` the first whole frame starts, when it starts before
    // `at + reach`.
    std::optional<std::size_t> after(std::size_t at, std::size_t reach) {
        if (found_ == kNone || found_ <= at) {
            found_ = kNone;
            scanned_ = std::max(scanned_, at + 1);
            for (; scanned_ < std::min(end_, at + reach); ++scanned_) {
                if (examineKnown(data_ + scanned_, end_ - scanned_).verdict == Verdict::Frame) {
                    found_ = scanned_;
                    break;
                }
            }
        }
        if (found_ != kNone && found_ - at < reach) {
            return found_ - at;
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t kNone = SIZE_MAX;

    const std::uint8_t* data_;
    std::size_t end_;
    std::size_t scanned_ = 0; // no frame of a known length starts below it, but found_
    std::size_t found_ = kNone;
};

Candidate examine(WholeFrameScan& scan, const std::uint8_t* buffer, std::size_t at, std::size_t end,
                  bool silence) {
    const std::uint8_t* p = buffer + at;
    const std::size_t n = end - at;
    const Candidate known = examineKnown(p, n);
    if (known.verdict != Verdict::LengthUnknown) {
        return known;
    }
    // As on an RTU line, such a request ends where the next frame starts or where its
    // sender falls silent, and no later than the longest frame there is.
    const std::size_t reach = std::min(n, kLongestFrameLength);
    if (const auto next = scan.after(at, reach)) {
        return sealedRun(p, *next);
    }
    if (silence) {
        return sealedRun(p, reach);
    }
    if (n < kLongestFrameLength) {
        return {};
    }
    // Bytes that keep coming with neither a frame nor a pause in them: no request.
    return noFrame(Why::NoFunction);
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
    WholeFrameScan scan(buffer_.data(), buffer_.size());
    while (buffered() > 0) {
        const std::uint8_t* at = buffer_.data() + start_;
        Candidate c = examine(scan, buffer_.data(), start_, buffer_.size(), silence);
        if (c.verdict == Verdict::NeedMore) {
            if (!silence) {
                break;
            }
            c = noFrame(Why::CutShort);
        }
        if (c.verdict == Verdict::NoFrame) {
            if (skipped_.empty()) {
                skipReason_ = describe(c.why, at);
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
