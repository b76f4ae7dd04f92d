// The Modbus RTU frames Zelkor sends to a relay board and the test a read reply must
// pass. Pure functions, no I/O: CModbusLink builds every request here and hands the
// reply buffer back here, over a serial line and over TCP alike (the board takes the
// same RTU bytes on both; there is no TCP header).
//
// Request buffers are zero-filled before a frame is built, and replies land in a
// zero-filled buffer of kReplyBufferSize bytes: bytes nobody wrote read as 0x00, and
// the reply test below relies on that.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS over buffer[0, length).
// Append mode: stores the CRC at buffer[length] (low byte) and buffer[length + 1] (high
// byte) and returns true. Check mode: true only when those two bytes hold the CRC.
// Either way the buffer must hold length + 2 bytes.
bool Crc16Modbus(std::uint8_t* buffer, std::uint16_t length, bool append);

namespace modbus {

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteRegisters = 0x10;
// The board's own function: one output held at a level for a number of seconds.
inline constexpr std::uint8_t kPulseOutput = 0x50;

// The board's registers.
//
// Byte order differs by direction, and the board relies on both: a read reply carries
// each register low byte first (the DO word is data[0] + 256 * data[1], the year
// data[0] + 256 * data[1]), while a value written with 0x06 goes high byte first like
// every Modbus header field. So a DO word read and written back swaps its two bytes on
// the wire: reading 00 80 (DO16 closed) and writing it back sends 80 00. "Fixing"
// either direction to match the other puts DO1..DO8 into the DO9..DO16 byte: every
// click would switch a relay of the other bank, and close-all/open-all would still look
// right, which hides it. The clock block written with 0x10 is raw data, not a register
// value, and keeps the reply's order (2013 = DD 07 both ways).
inline constexpr std::uint16_t kRegisterOutputs = 16;
inline constexpr std::uint16_t kRegisterClock = 112;
inline constexpr std::uint16_t kRegisterAddress = 118;
inline constexpr std::uint16_t kRegisterClearLogic = 119;
inline constexpr std::uint16_t kRegisterLogicCount = 120;
inline constexpr std::uint16_t kRegisterFirmware = 121;

// The largest reply Modbus allows (slave, function, byte count, 250 data bytes, CRC)
// is 255 bytes, so every reply fits, and the reply test never reads past it: a signed
// byte count reaches at most offset 127 + 4.
inline constexpr std::size_t kReplyBufferSize = 255;
// Request frames are built in a buffer of the same size.
inline constexpr std::size_t kRequestBufferSize = 255;

inline constexpr std::size_t kReadRequestSize = 8;
// The bytes of a 0x03 reply around its data: slave, function, byte count, then the CRC.
inline constexpr int kReadReplyFraming = 5;
inline constexpr std::size_t kWriteRegisterRequestSize = 8;
inline constexpr std::size_t kPulseRequestSize = 7;

// The board's 0x10 differs from the published function 16: the data follow the
// register address directly (no register count, no byte count), the CRC always covers
// the first 11 bytes and sits at offsets 11 and 12, and the frame sent is data + 6
// bytes long. With the clock's 8 data bytes that is 14 bytes: the CRC overwrites the
// eighth data byte, and the last byte on the wire is the buffer's zero.
inline constexpr std::size_t kWriteRegistersCrcCovers = 11;
inline constexpr std::size_t kWriteRegistersOverhead = 6;
inline constexpr std::size_t kMaxWriteRegistersData = kRequestBufferSize - kWriteRegistersOverhead;

// The bytes buildWriteRegistersRequest writes into `out` (zero-fill included): the frame,
// or the CRC's end at offset 13 when the frame is shorter than that.
std::size_t writeRegistersBufferSize(std::size_t length);

// Each returns the frame's length; `out` must hold that many bytes.
std::size_t buildReadRequest(std::uint8_t* out, std::uint8_t slave, std::uint16_t start,
                             std::uint16_t count);
std::size_t buildWriteRegisterRequest(std::uint8_t* out, std::uint8_t slave, std::uint16_t reg,
                                      std::uint16_t value);
// `out` must hold writeRegistersBufferSize(length) bytes; returns length + 6.
std::size_t buildWriteRegistersRequest(std::uint8_t* out, std::uint8_t slave, std::uint16_t reg,
                                       const std::uint8_t* data, std::size_t length);
// channel: 0-based output (DO1 is 0); level 0 low, 1 high; period in seconds.
std::size_t buildPulseRequest(std::uint8_t* out, std::uint8_t slave, std::uint8_t channel,
                              std::uint8_t level, std::uint8_t period);

// Why a 0x03 reply was not taken.
enum class ReadReplyFault {
    None,
    BadByteCount,  // 0x80 or more: no reply the board sends
    BadCrc,        // absent, cut short or corrupted
    OtherSlave,    // a whole frame, but from another address
    Exception,     // the board refused the read (function 0x83)
    OtherFunction, // a whole frame for another function: a stale answer to another request
    TooFewData,    // fewer data bytes than the caller uses
};
// A few words for the log.
const char* readReplyFaultText(ReadReplyFault fault);

// The test a 0x03 reply must pass before any byte of it is used. The CRC is checked over
// the frame as the reply lays it out (an exception frame is slave, function, code; a
// data frame carries N data bytes, N the byte count read as a signed byte); then the
// slave and the function must be the request's, and N at least `used`, the data bytes
// the caller reads. A reply that passes has min(N, 2 * count, used) data bytes copied to
// `out` and N returned; any other gives 0, copies nothing and names its fault in `fault`
// when that is given.
//
// `used` is what the caller reads, not what it asked for: the board answers its 16-bit
// registers in pairs, but a board that sends one register where one byte is used serves
// the caller just as well. An exception reply (01 83 02 C0 F1) is a refusal, never data,
// though with the buffer's zeros after it a CRC over N + 3 bytes would pass it: a frame
// with its own CRC appended has a CRC of zero. `reply` must hold kReplyBufferSize bytes.
int acceptReadReply(const std::uint8_t* reply, std::uint8_t slave, std::uint16_t count,
                    std::uint8_t* out, std::size_t used, ReadReplyFault* fault = nullptr);

} // namespace modbus
