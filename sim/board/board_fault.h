// How the simulated board misbehaves on request, so tests and demos can show what the tool
// does when the hardware is wrong. A fault shapes every reply the board sends, Modbus and
// block frames alike, on every link:
//
//   none        replies at once, whole
//   silent      applies every request, never replies
//   silent:REG  replies to everything but the 03, 06 and 10 requests that start at register
//               REG, which it applies and leaves unanswered: a board that answers some
//               reads of a sequence and not others
//   silent:record:I
//               replies to everything but the block frames (read or write) of timer
//               record I, which it applies and leaves unanswered: a transfer that fails
//               half-way
//   late:MS     replies MS ms after the request (default 3000: past every wait of the tool,
//               the TCP receive's watchdog of one to two seconds included)
//   bad-crc     corrupts the CRC of Modbus replies (block replies carry none: unchanged)
//   exception   refuses every Modbus request, unapplied, with exception 02 (block frames,
//               which have no exception form, are served as usual)
//   extra:N     appends N bytes of 0xFF after each reply (default 4)
//   split:MS    sends each reply in two parts, the first 3 bytes and then the rest MS ms
//               later (default 50, inside the tool's waits; `late` covers the other side)
//   wrong-slave Modbus replies come from the next slave address (247 wraps to 1), their
//               CRC made for it: another board's answer, which the tool must not take
//               for its own (block replies carry no address: unchanged)
#pragma once

#include "sim/support/reply_piece.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::board {

class BoardFault {
public:
    enum class Mode { None, Silent, Late, BadCrc, Exception, Extra, Split, WrongSlave };

    static constexpr std::chrono::milliseconds kDefaultLateDelay{3000};
    static constexpr std::chrono::milliseconds kDefaultSplitGap{50};
    static constexpr std::size_t kDefaultExtraBytes = 4;
    // Line noise on an idle RS485 pair reads as all ones.
    static constexpr std::uint8_t kExtraByte = 0xFF;
    // A cut after slave, function and byte count: a reader that takes whatever arrived
    // within its wait has the header and no data.
    static constexpr std::size_t kSplitAt = 3;

    // One part of a reply, to leave `delay` after the request.
    using Piece = ReplyPiece;

    // "none", "silent", "silent:REG", "silent:record:I", "late", "late:MS", "bad-crc", "exception",
    // "extra", "extra:N", "split", "split:MS", "wrong-slave".
    static std::optional<BoardFault> parse(std::string_view text);

    Mode mode() const { return mode_; }

    // True while Modbus requests are to be refused rather than served.
    bool refusesRequests() const { return mode_ == Mode::Exception; }

    // True when `request` (applied by then) is to go unanswered, whatever the mode shapes:
    // under silent:REG, a Modbus 03, 06 or 10 request that starts at REG; under
    // silent:record:I, a block frame of record I. `modbus` tells which kind it is.
    bool silences(const std::vector<std::uint8_t>& request, bool modbus) const;

    // The pieces that go out for `reply`; `modbus` tells whether it ends in a CRC.
    std::vector<Piece> shape(std::vector<std::uint8_t> reply, bool modbus) const;

    // The next mode in the run-time cycle none -> silent -> late -> bad-crc ->
    // exception -> extra -> split -> wrong-slave -> none; delays, counts and the register
    // stay as they were given.
    BoardFault next() const;
    BoardFault cleared() const;

    std::string toString() const;

private:
    Mode mode_ = Mode::None;
    std::chrono::milliseconds lateDelay_ = kDefaultLateDelay;
    std::chrono::milliseconds splitGap_ = kDefaultSplitGap;
    std::size_t extraBytes_ = kDefaultExtraBytes;
    // Silent to this register only, or to the block frames of this record only; neither =
    // silent to everything.
    std::optional<std::uint16_t> silentRegister_;
    std::optional<std::uint8_t> silentRecord_;
};

} // namespace sim::board
