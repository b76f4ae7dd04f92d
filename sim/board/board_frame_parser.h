// Cuts the byte stream of one link (a TCP client, a serial line) into the board's frames.
// Nothing on the wire says where a frame ends, so the length comes from what starts it:
// the block headers AA 55 / 55 AA, or else the function code in byte 1, for the board's
// own functions and for the standard ones it lacks (which it refuses, but must find). TCP
// may split or join the tool's requests, and a serial line hands them over byte by byte,
// so bytes wait here until a whole frame is there.
//
// A request of any other function says nothing of its length. As on an RTU line it ends
// where the next frame starts or where its sender falls silent, and it is one when the
// bytes up to there end in their own CRC.
//
// Where no frame starts (bad CRC, a block frame without its trailer) one byte is skipped
// and the next position tried, and a run of skipped bytes is reported once. A start that
// never completes is ended by silence: once no byte has come for kBurstGap the bytes
// waiting are no request still being sent, and they are skipped the same way, so a stray
// header cannot swallow the tool's next requests. Nothing waits for more than the longest
// frame there is, so what a link holds here stays bounded whatever its peer sends.
#pragma once

#include "sim/board/board_wire.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::board {

class BoardFrameParser {
public:
    // The tool sends each request with one write: its bytes come within a few ms, even at
    // 9600 baud (about 1 ms a byte). Shorter than the tool's shortest wait for a reply
    // (80 ms), so a request behind a stray header is still answered in time.
    static constexpr std::chrono::milliseconds kBurstGap{50};

    struct Item {
        enum class Kind { Modbus, BlockRead, BlockWrite, Skipped };
        Kind kind = Kind::Skipped;
        std::vector<std::uint8_t> bytes; // the frame, or the skipped bytes
        std::string reason;              // for Skipped: why the first of them started nothing
    };

    void append(const std::uint8_t* data, std::size_t length, TimePoint now);

    // The next frame or run of skipped bytes; nothing while the bytes left may still
    // become a frame.
    std::optional<Item> next(TimePoint now);

    // When the bytes waiting for the rest of a frame count as abandoned; nothing when
    // none wait.
    std::optional<TimePoint> silenceDeadline() const;

    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    TimePoint lastByte_{};
    std::vector<std::uint8_t> skipped_;
    std::string skipReason_;
};

} // namespace sim::board
