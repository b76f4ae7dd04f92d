#include "pctool/modbus/modbus_frames.h"

#include "common/crc16_modbus.h"

#include <algorithm>
#include <cstring>

bool Crc16Modbus(std::uint8_t* buffer, std::uint16_t length, bool append) {
    if (append) {
        common::storeCrc16Modbus(buffer, length);
        return true;
    }
    const std::uint16_t crc = common::crc16Modbus(buffer, length);
    return buffer[length] == (crc & 0xFF) && buffer[length + 1] == (crc >> 8);
}

namespace modbus {

namespace {

constexpr std::size_t kReplyHeaderSize = 3; // slave, function, byte count
constexpr std::size_t kSlaveOffset = 0;
constexpr std::size_t kFunctionOffset = 1;
constexpr std::size_t kByteCountOffset = 2;
// A slave that refuses a request answers with the function's bit 7 set and one
// exception code: slave, function | 0x80, code, CRC.
constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::size_t kExceptionCovers = 3;

std::uint8_t high(std::uint16_t v) {
    return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t low(std::uint16_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// The 0x03 and 0x06 requests share one layout: two 16-bit fields after the function.
std::size_t buildTwoFieldRequest(std::uint8_t* out, std::uint8_t slave, std::uint8_t function,
                                 std::uint16_t first, std::uint16_t second) {
    constexpr std::size_t kCovered = 6;
    std::memset(out, 0, kCovered + 2);
    out[0] = slave;
    out[1] = function;
    out[2] = high(first);
    out[3] = low(first);
    out[4] = high(second);
    out[5] = low(second);
    Crc16Modbus(out, kCovered, true);
    return kCovered + 2;
}

} // namespace

std::size_t writeRegistersBufferSize(std::size_t length) {
    return std::max(length + kWriteRegistersOverhead, kWriteRegistersCrcCovers + 2);
}

std::size_t buildReadRequest(std::uint8_t* out, std::uint8_t slave, std::uint16_t start,
                             std::uint16_t count) {
    return buildTwoFieldRequest(out, slave, kReadHoldingRegisters, start, count);
}

std::size_t buildWriteRegisterRequest(std::uint8_t* out, std::uint8_t slave, std::uint16_t reg,
                                      std::uint16_t value) {
    return buildTwoFieldRequest(out, slave, kWriteSingleRegister, reg, value);
}

std::size_t buildWriteRegistersRequest(std::uint8_t* out, std::uint8_t slave, std::uint16_t reg,
                                       const std::uint8_t* data, std::size_t length) {
    constexpr std::size_t kDataOffset = 4;
    std::memset(out, 0, writeRegistersBufferSize(length));
    out[0] = slave;
    out[1] = kWriteRegisters;
    out[2] = high(reg);
    out[3] = low(reg);
    if (length > 0) {
        std::memcpy(out + kDataOffset, data, length);
    }
    // Data first, CRC after: the board expects the CRC where the eighth data byte was.
    Crc16Modbus(out, kWriteRegistersCrcCovers, true);
    return length + kWriteRegistersOverhead;
}

std::size_t buildPulseRequest(std::uint8_t* out, std::uint8_t slave, std::uint8_t channel,
                              std::uint8_t level, std::uint8_t period) {
    constexpr std::size_t kCovered = 5;
    std::memset(out, 0, kPulseRequestSize);
    out[0] = slave;
    out[1] = kPulseOutput;
    out[2] = channel;
    out[3] = level;
    out[4] = period;
    Crc16Modbus(out, kCovered, true);
    return kPulseRequestSize;
}

const char* readReplyFaultText(ReadReplyFault fault) {
    switch (fault) {
    case ReadReplyFault::None:
        return "accepted";
    case ReadReplyFault::BadByteCount:
        return "byte count of 0x80 or more";
    case ReadReplyFault::BadCrc:
        return "missing, short or bad CRC";
    case ReadReplyFault::OtherSlave:
        return "from another slave";
    case ReadReplyFault::Exception:
        return "exception reply";
    case ReadReplyFault::OtherFunction:
        return "for another function";
    case ReadReplyFault::TooFewData:
        return "too few data bytes";
    }
    return "unknown";
}

int acceptReadReply(const std::uint8_t* reply, std::uint8_t slave, std::uint16_t count,
                    std::uint8_t* out, std::size_t used, ReadReplyFault* fault) {
    const auto refuse = [fault](ReadReplyFault why) {
        if (fault != nullptr) {
            *fault = why;
        }
        return 0;
    };
    const std::uint8_t function = reply[kFunctionOffset];
    const bool exceptionFrame = (function & kExceptionFlag) != 0;
    const int n = exceptionFrame ? 0 : static_cast<std::int8_t>(reply[kByteCountOffset]);
    // A byte count of 0x80 or more is no reply the board sends. Taken as a length it
    // would point the CRC test before the frame and the copy past any buffer.
    if (n < 0) {
        return refuse(ReadReplyFault::BadByteCount);
    }
    // An exception frame is slave, function, code and its CRC. Otherwise the CRC of
    // n + 3 bytes ends at offset n + 4 <= 131, inside the reply buffer.
    const std::size_t covered =
        exceptionFrame ? kExceptionCovers : static_cast<std::size_t>(n) + kReplyHeaderSize;
    const std::uint16_t crc = common::crc16Modbus(reply, covered);
    if (reply[covered] != (crc & 0xFF) || reply[covered + 1] != (crc >> 8)) {
        return refuse(ReadReplyFault::BadCrc);
    }
    if (reply[kSlaveOffset] != slave) {
        return refuse(ReadReplyFault::OtherSlave);
    }
    if (function == (kReadHoldingRegisters | kExceptionFlag)) {
        return refuse(ReadReplyFault::Exception);
    }
    if (function != kReadHoldingRegisters) {
        return refuse(ReadReplyFault::OtherFunction);
    }
    if (static_cast<std::size_t>(n) < used) {
        return refuse(ReadReplyFault::TooFewData);
    }
    const std::size_t copied =
        std::min({static_cast<std::size_t>(n), std::size_t{2} * count, used});
    if (copied > 0) {
        std::memcpy(out, reply + kReplyHeaderSize, copied);
    }
    if (fault != nullptr) {
        *fault = ReadReplyFault::None;
    }
    return n;
}

} // namespace modbus
