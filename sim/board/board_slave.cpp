/*
 * Turns each parsed frame into the board's reply. answer() sends block reads and writes straight
 * to the record store, and puts Modbus frames through the address check and a handler per function
 * code. handle() wraps answer() with the BoardFault setting, which may substitute, withhold or
 * reshape the reply. Handlers change the shared outputs, clock and records, and return either a
 * reply sealed with its CRC or an exception reply. Every refusal is logged through one throttle.
 */
#include "sim/board/board_slave.h"

#include "common/crc16_modbus.h"
#include "common/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace sim::board {

namespace {

constexpr const char* kTag = "board-slave";

constexpr int kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;
constexpr std::uint8_t kPulseLevelHigh = 1;
// Room for any refusal the board explains; its numbers are a few digits each.
constexpr std::size_t kRefusalTextLength = 160;
// The clock block takes two bytes per register, so the clock covers the registers from
// kRegisterClock to kClockLastRegister, both inclusive.
constexpr std::uint16_t kClockRegisters = kClockBlockLength / 2;
constexpr std::uint16_t kClockLastRegister = kClockRegisters + kRegisterClock - 1;

using Bytes = BoardSlave::Bytes;

std::uint16_t bigEndianAt(const Bytes& frame, std::size_t offset) {
    // Request fields are big-endian, as in standard Modbus, unlike the register values this board
    // sends back low byte first.
    return static_cast<std::uint16_t>((frame[offset] << kByteBits) | frame[offset + 1]);
}

void appendBigEndian(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> kByteBits));
    out.push_back(static_cast<std::uint8_t>(value & kByteMask));
}

Bytes sealed(Bytes reply) {
    // Makes room for the CRC at the end, then hands storeCrc16Modbus only the bytes before that
    // room.
    reply.resize(reply.size() + kCrcLength);
    common::storeCrc16Modbus(reply.data(), reply.size() - kCrcLength);
    return reply;
}

Bytes exceptionReply(const Bytes& frame, std::uint8_t code) {
    // The reply keeps the request's slave, ORs the exception flag into its function code and
    // appends the one-byte code, then the CRC.
    return sealed({frame[kSlaveOffset],
                   static_cast<std::uint8_t>(frame[kFunctionOffset] | kExceptionFlag), code});
}

// A request answered by its own bytes: 0x06 and 0x50.
Bytes echo(const Bytes& frame) {
    return frame;
}

} // namespace

BoardSlave::BoardSlave(const Config& config, BoardClock clock)
    : config_(config), clock_(std::move(clock)) {
    records_.loadSamples(config_.sampleRecords);
}

BoardSlave::Addressed BoardSlave::addressed(const Bytes& frame) {
    const std::uint8_t slave = frame[kSlaveOffset];
    if (slave == config_.address) {
        return Addressed::Us;
    }
    if (slave == kBroadcastAddress) {
        return Addressed::Broadcast;
    }
    // A tool set to the wrong address polls ten times a second; say it once per address.
    if (!foreignSlavesSeen_.test(slave)) {
        foreignSlavesSeen_.set(slave);
        common::logLine(kTag, "ignoring frames for slave %u (this board is slave %u)", slave,
                        config_.address);
    }
    return Addressed::Other;
}

std::optional<Bytes> BoardSlave::answer(const Frame& frame, TimePoint now) {
    const Bytes& f = frame.bytes;
    switch (frame.kind) {
    // Block frames skip the address check entirely; only Modbus frames are matched against the
    // slave address.
    case Frame::Kind::BlockRead:
        return readBlock(f, now);
    case Frame::Kind::BlockWrite:
        return writeBlock(f, now);
    case Frame::Kind::Skipped:
        return std::nullopt;
    case Frame::Kind::Modbus:
        break;
    }
    const Addressed to = addressed(f);
    if (to == Addressed::Other) {
        return std::nullopt;
    }
    Bytes reply;
    switch (f[kFunctionOffset]) {
    case kFunctionReadRegisters:
        // A broadcast read is dropped before readRegisters runs, so it produces no exception reply
        // either.
        if (to == Addressed::Broadcast) {
            logRefusal(now, "ignored a broadcast read: nobody may answer it");
            return std::nullopt;
        }
        reply = readRegisters(f, now);
        break;
    case kFunctionWriteRegister:
        reply = writeRegister(f, now);
        break;
    case kFunctionWriteClock:
        reply = writeClock(f, now);
        break;
    case kFunctionPulse:
        reply = pulse(f, now);
        break;
    default:
        // A standard slave refuses what it lacks rather than leave the master waiting.
        logRefusal(now, "refused function 0x%02X: the board does not have it", f[kFunctionOffset]);
        reply = exceptionReply(f, kExceptionIllegalFunction);
        break;
    }
    // Broadcast writes, clock sets and pulses have already been carried out above; only the reply
    // is withheld.
    if (to == Addressed::Broadcast) {
        return std::nullopt;
    }
    return reply;
}

std::vector<BoardFault::Piece> BoardSlave::handle(const Frame& frame, TimePoint now) {
    const bool modbus = frame.kind == Frame::Kind::Modbus;
    // While requests are refused, a Modbus frame for this slave gets an illegal-address exception
    // and changes nothing, and broadcasts and foreign frames get nothing. Block frames go on to
    // answer() as usual.
    if (modbus && fault_.refusesRequests()) {
        if (addressed(frame.bytes) != Addressed::Us) {
            return {};
        }
        return fault_.shape(exceptionReply(frame.bytes, kExceptionIllegalAddress), modbus);
    }
    std::optional<Bytes> reply = answer(frame, now);
    // answer() runs before silences() is asked, so a silenced request still changes the board;
    // only its reply is dropped.
    if (!reply || fault_.silences(frame.bytes, modbus)) {
        return {};
    }
    return fault_.shape(std::move(*reply), modbus);
}

void BoardSlave::logRefusal(TimePoint now, const char* format, ...) {
    if (!refusals_.admit(now)) {
        return;
    }
    // vsnprintf cuts a longer message to fit the buffer; the throttle's note is added afterwards
    // by logLine, so it is never cut.
    char text[kRefusalTextLength];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    common::logLine(kTag, "%s%s", text, refusals_.takeHeldBackNote().c_str());
}

std::optional<std::uint16_t> BoardSlave::readRegister(std::uint16_t address,
                                                      const BoardClock::Block& clock) const {
    if (address >= kRegisterClock && address <= kClockLastRegister) {
        // Each register carries two bytes of the block, the first as its low byte, so the
        // reply shows the block in its own order.
        const std::size_t at = 2 * static_cast<std::size_t>(address - kRegisterClock);
        // Worked example: register kRegisterClock + 1 takes clock[2] as its low byte and clock[3]
        // as its high byte.
        return static_cast<std::uint16_t>(clock[at] | (clock[at + 1] << kByteBits));
    }
    if (address > kClockLastRegister && address < kRegisterAddress) {
        return 0; // spare registers between the clock and the address
    }
    switch (address) {
    case kRegisterOutputs:
        return outputs_.word();
    case kRegisterAddress:
        return config_.address;
    case kRegisterRecordCount:
        return config_.reportedCount ? *config_.reportedCount
                                     : static_cast<std::uint16_t>(records_.count());
    case kRegisterFirmware:
        // firmware[0] goes into the low byte, which the reply sends first, so the two data bytes
        // come out as firmware[0] then firmware[1].
        return static_cast<std::uint16_t>(config_.firmware[0] | (config_.firmware[1] << kByteBits));
    case kRegisterOutputsSpare:
    case kRegisterEraseRecords:
    case kRegisterLastInfo:
        return 0;
    default:
        // Any other address yields nothing, and readRegisters turns that into an illegal-address
        // exception for the whole read.
        return std::nullopt;
    }
}

Bytes BoardSlave::readRegisters(const Bytes& f, TimePoint now) {
    const std::uint16_t start = bigEndianAt(f, kRegisterOffset);
    const std::uint16_t count = bigEndianAt(f, kCountOrValueOffset);
    // The limit keeps 2 * count small enough for the reply's single byte-count byte; 125 registers
    // give 250 bytes.
    if (count == 0 || count > kMaxReadCount) {
        logRefusal(now, "refused a read of %u registers", count);
        return exceptionReply(f, kExceptionIllegalValue);
    }
    // One clock reading for the whole reply, so a second that ticks half-way through
    // cannot tear the block.
    const BoardClock::Block clock = clock_.block();
    Bytes reply = {f[kSlaveOffset], f[kFunctionOffset], static_cast<std::uint8_t>(2 * count)};
    // One unknown register anywhere in the range refuses the whole read, and the data bytes
    // already appended are thrown away.
    for (unsigned i = 0; i < count; ++i) {
        const auto value = readRegister(static_cast<std::uint16_t>(start + i), clock);
        if (!value) {
            logRefusal(now, "refused a read of %u registers at %u: no register %u", count, start,
                       start + i);
            return exceptionReply(f, kExceptionIllegalAddress);
        }
        // The board's order: low byte first.
        reply.push_back(static_cast<std::uint8_t>(*value & kByteMask));
        reply.push_back(static_cast<std::uint8_t>(*value >> kByteBits));
    }
    return sealed(std::move(reply));
}

Bytes BoardSlave::writeRegister(const Bytes& f, TimePoint now) {
    const std::uint16_t address = bigEndianAt(f, kRegisterOffset);
    const std::uint16_t value = bigEndianAt(f, kCountOrValueOffset); // high byte first
    // Writing the word replaces all output bits at once, but pulses still running keep their
    // timers and flip their bits at their own end.
    if (address == kRegisterOutputs) {
        outputs_.setWord(value);
        return echo(f);
    }
    if (address == kRegisterEraseRecords) {
        // Only the exact value kEraseRecordsValue erases the records; any other value leaves them
        // as they are.
        if (value != kEraseRecordsValue) {
            logRefusal(now, "refused %u written to the erase register", value);
            return exceptionReply(f, kExceptionIllegalValue);
        }
        records_.eraseAll();
        common::logLine(kTag, "timer records erased");
        return echo(f);
    }
    logRefusal(now, "refused a write to register %u", address);
    return exceptionReply(f, kExceptionIllegalAddress);
}

Bytes BoardSlave::writeClock(const Bytes& f, TimePoint now) {
    const std::uint16_t address = bigEndianAt(f, kRegisterOffset);
    if (address != kRegisterClock) {
        logRefusal(now, "refused a block write to register %u", address);
        return exceptionReply(f, kExceptionIllegalAddress);
    }
    // The clock bytes start at kClockDataOffset in the request; when set() returns false, nothing
    // is logged as set and the reply is an illegal-value exception.
    const BoardClock::Fields time = BoardClock::fromBytes(f.data() + kClockDataOffset);
    if (!clock_.set(time)) {
        logRefusal(now, "refused clock %d-%d-%d %d:%d:%d", time.year, time.month, time.day,
                   time.hour, time.minute, time.second);
        return exceptionReply(f, kExceptionIllegalValue);
    }
    common::logLine(kTag, "clock set to %04d-%02d-%02d %02d:%02d:%02d", time.year, time.month,
                    time.day, time.hour, time.minute, time.second);
    // As a standard write-multiple reply would: start register, registers written.
    Bytes reply = {f[kSlaveOffset], f[kFunctionOffset]};
    appendBigEndian(reply, address);
    appendBigEndian(reply, kClockRegisters);
    return sealed(std::move(reply));
}

Bytes BoardSlave::pulse(const Bytes& f, TimePoint now) {
    const std::uint8_t channel = f[kPulseChannelOffset];
    const std::uint8_t level = f[kPulseLevelOffset];
    const std::uint8_t period = f[kPulsePeriodOffset];
    // Channel counts from 0 here (0 is DO1), level must be 0 or 1, and period is whole seconds
    // from 1 to 255, as the field is a single byte.
    if (channel >= kOutputCount || level > kPulseLevelHigh || period == 0) {
        logRefusal(now, "refused a pulse on channel %u, level %u, %u s", channel, level, period);
        return exceptionReply(f, kExceptionIllegalValue);
    }
    outputs_.pulse(channel, level == kPulseLevelHigh, std::chrono::seconds(period), now);
    return echo(f);
}

Bytes BoardSlave::readBlock(const Bytes& f, TimePoint now) {
    // An index past the last slot is still answered, with a record of zeros; the refusal is only
    // logged.
    const std::uint8_t index = f[kBlockIndexOffset];
    if (index >= BoardRecords::kSlots) {
        logRefusal(now, "read of record %u: the board has %zu slots, sending zeros", index,
                   BoardRecords::kSlots);
    }
    const BoardRecords::Record record = records_.record(index);
    return Bytes(record.begin(), record.end());
}

Bytes BoardSlave::writeBlock(const Bytes& f, TimePoint now) {
    const std::uint8_t index = f[kBlockIndexOffset];
    const bool stored = records_.store(index, f.data() + kBlockRecordOffset);
    if (!stored) {
        logRefusal(now, "refused record %u: the board has %zu slots", index, BoardRecords::kSlots);
    }
    // The acknowledgement copies the request's bytes up to the record and sets one status byte;
    // every other byte up to kBlockAckLength stays zero.
    Bytes ack(kBlockAckLength, 0);
    std::copy(f.begin(), f.begin() + kBlockRecordOffset, ack.begin());
    ack[kBlockAckStatusOffset] = stored ? kBlockAckStored : kBlockAckRefused;
    return ack;
}

} // namespace sim::board
