/*
 * Parses a fault from its text form and applies it to the board's traffic. silences says which
 * applied requests go unanswered, and shape turns each reply into timed pieces (none, one or two),
 * altered as the mode says. kNames ties each mode to its text for parse and toString and fixes the
 * order next cycles in. next and cleared change only the mode, so a delay, gap, byte count or
 * silent target given once survives later switching.
 */
#include "sim/board/board_fault.h"

#include "sim/board/board_wire.h"
#include "sim/support/option_reader.h"

#include "common/crc16_modbus.h"

#include <array>
#include <utility>

namespace sim::board {

namespace {

// Long enough for any demo, short enough that a typo does not hang a test for days.
constexpr long kMaxDelayMs = 60'000;
// A reply's worth of noise at most; more would only flood the link.
constexpr long kMaxExtraBytes = 255;
constexpr long kMaxRegister = 0xFFFF;
// A block frame carries its record index in one byte.
constexpr long kMaxRecordIndex = 0xFF;
constexpr std::string_view kRecordPrefix = "record:";

// Inverting both CRC bytes changes the CRC whatever it was.
constexpr std::uint8_t kCrcFlip = 0xFF;

// Order matters: next steps through this array, so its order is also the run-time cycle.
constexpr auto kNames = std::to_array<std::pair<BoardFault::Mode, std::string_view>>({
    {BoardFault::Mode::None, "none"},
    {BoardFault::Mode::Silent, "silent"},
    {BoardFault::Mode::Late, "late"},
    {BoardFault::Mode::BadCrc, "bad-crc"},
    {BoardFault::Mode::Exception, "exception"},
    {BoardFault::Mode::Extra, "extra"},
    {BoardFault::Mode::Split, "split"},
    {BoardFault::Mode::WrongSlave, "wrong-slave"},
});

// The address another board on the same line might have.
std::uint8_t otherSlave(std::uint8_t slave) {
    // For the 1..247 range the --slave option takes, 5 becomes 6 and 247 wraps to 1, so the result
    // always differs from its input.
    return static_cast<std::uint8_t>(slave % kLastSlave + kFirstSlave);
}

std::string_view nameOf(BoardFault::Mode mode) {
    for (const auto& [m, name] : kNames) {
        if (m == mode) {
            return name;
        }
    }
    return "?";
}

} // namespace

std::optional<BoardFault> BoardFault::parse(std::string_view text) {
    // Without a colon, npos makes substr keep the whole text as the name.
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    BoardFault fault;
    bool known = false;
    for (const auto& [mode, modeName] : kNames) {
        if (name == modeName) {
            fault.mode_ = mode;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    // A bare name keeps the defaults: "late" waits 3000 ms.
    if (colon == std::string_view::npos) {
        return fault;
    }
    const std::string_view argument = text.substr(colon + 1);
    switch (fault.mode_) {
    case Mode::Late:
    case Mode::Split: {
        const auto ms = parseInteger(argument, 0, kMaxDelayMs);
        if (!ms) {
            return std::nullopt;
        }
        (fault.mode_ == Mode::Late ? fault.lateDelay_ : fault.splitGap_) =
            std::chrono::milliseconds(*ms);
        return fault;
    }
    case Mode::Silent: {
        // The record form is tried first, so "record:5" never reaches the register parser.
        if (argument.substr(0, kRecordPrefix.size()) == kRecordPrefix) {
            const auto index =
                parseInteger(argument.substr(kRecordPrefix.size()), 0, kMaxRecordIndex);
            if (!index) {
                return std::nullopt;
            }
            fault.silentRecord_ = static_cast<std::uint8_t>(*index);
            return fault;
        }
        const auto reg = parseInteger(argument, 0, kMaxRegister);
        if (!reg) {
            return std::nullopt;
        }
        fault.silentRegister_ = static_cast<std::uint16_t>(*reg);
        return fault;
    }
    case Mode::Extra: {
        // At least one byte: "extra:0" is rejected rather than meaning no bytes.
        const auto n = parseInteger(argument, 1, kMaxExtraBytes);
        if (!n) {
            return std::nullopt;
        }
        fault.extraBytes_ = static_cast<std::size_t>(*n);
        return fault;
    }
    default:
        // This covers an argument on none, bad-crc, exception or wrong-slave, such as "bad-crc:1".
        return std::nullopt; // the other modes take no argument
    }
}

bool BoardFault::silences(const std::vector<std::uint8_t>& request, bool modbus) const {
    if (mode_ != Mode::Silent) {
        return false;
    }
    // A block frame counts only under silent:record:I, matched on its record index byte; a bare
    // silent or silent:REG never silences one here.
    if (!modbus) {
        return silentRecord_ && request.size() > kBlockIndexOffset &&
               request[kBlockIndexOffset] == *silentRecord_;
    }
    // A bare silent returns false here too: shape, not this test, drops all its replies. The
    // length check keeps the function and register bytes in range.
    if (!silentRegister_ || request.size() < kRegisterFrameLength) {
        return false;
    }
    switch (request[kFunctionOffset]) {
    case kFunctionReadRegisters:
    case kFunctionWriteRegister:
    case kFunctionWriteClock:
        break;
    default:
        return false; // the pulse's third byte is a channel, not a register
    }
    // Register bytes come high first: 0x00 0x10 is register 16.
    const auto start =
        static_cast<std::uint16_t>(request[kRegisterOffset] << 8 | request[kRegisterOffset + 1]);
    return start == *silentRegister_;
}

std::vector<BoardFault::Piece> BoardFault::shape(std::vector<std::uint8_t> reply,
                                                 bool modbus) const {
    switch (mode_) {
    case Mode::Silent:
        // With a target, the reply goes out whole, as under none; without one, an empty list means
        // no reply at all.
        if (silentRegister_ || silentRecord_) {
            break; // the board picks the requests to leave unanswered
        }
        return {};
    case Mode::Late:
        return {Piece{lateDelay_, std::move(reply)}};
    case Mode::BadCrc:
        // Block replies, or ones too short to hold a CRC, pass unchanged.
        if (modbus && reply.size() >= kCrcLength) {
            reply[reply.size() - 2] ^= kCrcFlip;
            reply[reply.size() - 1] ^= kCrcFlip;
        }
        return {Piece{{}, std::move(reply)}};
    case Mode::Extra:
        reply.insert(reply.end(), extraBytes_, kExtraByte);
        return {Piece{{}, std::move(reply)}};
    case Mode::WrongSlave:
        // Longer than the CRC, so byte 0 is a slave address. The CRC is then recomputed over
        // everything before it, so the frame stays well formed for the new address.
        if (modbus && reply.size() > kCrcLength) {
            reply[kSlaveOffset] = otherSlave(reply[kSlaveOffset]);
            common::storeCrc16Modbus(reply.data(), reply.size() - kCrcLength);
        }
        return {Piece{{}, std::move(reply)}};
    case Mode::Split:
        // A reply of 3 bytes or fewer has nothing left to send later, so it goes out whole.
        if (reply.size() > kSplitAt) {
            const auto cut = reply.begin() + static_cast<std::ptrdiff_t>(kSplitAt);
            return {Piece{{}, {reply.begin(), cut}}, Piece{splitGap_, {cut, reply.end()}}};
        }
        return {Piece{{}, std::move(reply)}};
    case Mode::None:
    case Mode::Exception:
        break;
    }
    return {Piece{{}, std::move(reply)}};
}

BoardFault BoardFault::next() const {
    BoardFault fault = *this;
    // No break is needed, since each mode appears once in kNames; wrong-slave, the last entry,
    // wraps to none.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i].first == mode_) {
            fault.mode_ = kNames[(i + 1) % kNames.size()].first;
        }
    }
    return fault;
}

BoardFault BoardFault::cleared() const {
    BoardFault fault = *this;
    fault.mode_ = Mode::None;
    return fault;
}

std::string BoardFault::toString() const {
    std::string text(nameOf(mode_));
    switch (mode_) {
    case Mode::Late:
        // The delay is printed even when it is the default, so parse reads back the same fault,
        // e.g. "late:3000".
        return text + ":" + std::to_string(lateDelay_.count());
    case Mode::Split:
        return text + ":" + std::to_string(splitGap_.count());
    case Mode::Extra:
        return text + ":" + std::to_string(extraBytes_);
    case Mode::Silent:
        // A record target is printed in its "record:" form, so parse reads it back as a record and
        // not as a register.
        if (silentRecord_) {
            return text + ":" + std::string(kRecordPrefix) + std::to_string(*silentRecord_);
        }
        return silentRegister_ ? text + ":" + std::to_string(*silentRegister_) : text;
    default:
        return text;
    }
}

} // namespace sim::board
