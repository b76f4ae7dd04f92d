// The relay board's own view of the bytes the PC tool exchanges with it, written from the
// device's side. Kept apart from the tool's frame builders on purpose: a byte the tool
// gets wrong must show up here as a dropped frame or an exception reply, not be mirrored.
//
// Byte order is the board's, and it is not symmetric: a register value the tool writes
// (function 0x06) arrives high byte first, while every register the board reads out goes
// low byte first. "Fixing" either side to match the other breaks every DO switch: the
// tool reads 00 80 for DO16 and writes 80 01 back to set DO1 as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim::board {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline constexpr int kOutputCount = 16;

// Modbus RTU frames: [0] slave [1] function ... CRC-16/MODBUS, low byte first.
inline constexpr std::size_t kSlaveOffset = 0;
inline constexpr std::size_t kFunctionOffset = 1;
inline constexpr std::uint8_t kBroadcastAddress = 0; // applied, never answered
inline constexpr std::uint8_t kFirstSlave = 1;       // unicast addresses: 1..247
inline constexpr std::uint8_t kLastSlave = 247;      // 248 up are reserved
inline constexpr std::size_t kCrcLength = 2;

inline constexpr std::uint8_t kFunctionReadRegisters = 0x03;
inline constexpr std::uint8_t kFunctionWriteRegister = 0x06;
inline constexpr std::uint8_t kFunctionWriteClock = 0x10;
inline constexpr std::uint8_t kFunctionPulse = 0x50;

// 0x03 and 0x06: slave, function, register hi, lo, count or value hi, lo, CRC.
inline constexpr std::size_t kRegisterFrameLength = 8;
inline constexpr std::size_t kRegisterOffset = 2;
inline constexpr std::size_t kCountOrValueOffset = 4;

// The board's 0x10 is no standard write-multiple: the data follow the register address
// with no count fields, and the CRC covers the first 11 bytes whatever the data length,
// stored at 11-12. The tool's one use (the clock) sends 8 data bytes in a zero-filled
// buffer, so 14 bytes reach us: 7 clock bytes, the CRC, and a trailing 00.
inline constexpr std::size_t kClockFrameLength = 14;
inline constexpr std::size_t kClockFrameCrcCovered = 11;
inline constexpr std::size_t kClockDataOffset = 4;

// 0x50, the board's own pulse: slave, 50, channel (0..15), level, period (s), CRC.
inline constexpr std::size_t kPulseFrameLength = 7;
inline constexpr std::size_t kPulseChannelOffset = 2;
inline constexpr std::size_t kPulseLevelOffset = 3;
inline constexpr std::size_t kPulsePeriodOffset = 4;

// Exception reply: slave, function | 0x80, code, CRC.
inline constexpr std::uint8_t kExceptionFlag = 0x80;
inline constexpr std::uint8_t kExceptionIllegalFunction = 0x01;
inline constexpr std::uint8_t kExceptionIllegalAddress = 0x02;
inline constexpr std::uint8_t kExceptionIllegalValue = 0x03;

// Requests of the standard Modbus functions the board does not have, by their published
// layout: `length` bytes in all, or, where `countOffset` is not 0, `length` plus the byte
// count found at that offset. With them a standard master's request can be told from
// noise and refused with exception 01, as any slave refuses what it lacks.
struct StandardRequest {
    std::uint8_t function;
    std::size_t length;
    std::size_t countOffset;
};
inline constexpr StandardRequest kStandardRequests[] = {
    {0x01, 8, 0},   // read coils: start, count
    {0x02, 8, 0},   // read discrete inputs
    {0x04, 8, 0},   // read input registers
    {0x05, 8, 0},   // write single coil: address, value
    {0x07, 4, 0},   // read exception status: nothing but the CRC
    {0x08, 8, 0},   // diagnostics: sub-function, data
    {0x0B, 4, 0},   // get comm event counter
    {0x0C, 4, 0},   // get comm event log
    {0x0F, 9, 6},   // write multiple coils: start, count, byte count, data
    {0x11, 4, 0},   // report server id
    {0x14, 5, 2},   // read file record: byte count, sub-requests
    {0x15, 5, 2},   // write file record
    {0x16, 10, 0},  // mask write register: address, AND mask, OR mask
    {0x17, 13, 10}, // read/write registers: read start, count, write start, count, bytes
    {0x18, 6, 0},   // read FIFO queue: pointer address
    {0x2B, 7, 0},   // read device identification: MEI type, code, object
};

// A request is at least slave, function and CRC; an RTU frame is at most 256 bytes.
// Between the two lies a request whose function says nothing of its length.
inline constexpr std::size_t kShortestRequestLength = 4;
inline constexpr std::size_t kLongestFrameLength = 256;

// The largest count a 0x03 reply can carry: its byte count field is one byte.
inline constexpr std::uint16_t kMaxReadCount = 125;

// Registers. Each is 16 bits; a read puts its low byte first.
inline constexpr std::uint16_t kRegisterOutputs = 16;       // bit k = DO(k+1), 1 = closed
inline constexpr std::uint16_t kRegisterOutputsSpare = 17;  // the tool reads 2; always 0
inline constexpr std::uint16_t kRegisterClock = 112;        // 112..115: the clock block
inline constexpr std::uint16_t kRegisterAddress = 118;      // the board's slave address
inline constexpr std::uint16_t kRegisterEraseRecords = 119; // write 1 to erase; reads 0
inline constexpr std::uint16_t kRegisterRecordCount = 120;
inline constexpr std::uint16_t kRegisterFirmware = 121; // two ASCII characters
// The tool reads two registers at 121, so one past the firmware must exist too.
inline constexpr std::uint16_t kRegisterLastInfo = 122;
inline constexpr std::uint16_t kEraseRecordsValue = 1;

// Clock block, 8 bytes, the same in a read reply and in the 0x10 frame: year low, year
// high, month, day, hour, minute, second, spare (never sent by the tool).
inline constexpr std::size_t kClockBlockLength = 8;

// Timer-record block frames: 72 bytes, no Modbus header, no CRC. The swapped header as
// trailer is all the integrity they have.
//   read  AA 55 i 00 | 64 x 00        | 55 AA 00 00  -> the 64-byte record of index i
//   write 55 AA i 00 | the 64 bytes   | AA 55 00 00  -> 12-byte acknowledgement
inline constexpr std::size_t kBlockFrameLength = 72;
inline constexpr std::uint8_t kBlockReadLead[] = {0xAA, 0x55};
inline constexpr std::uint8_t kBlockWriteLead[] = {0x55, 0xAA};
inline constexpr std::size_t kBlockIndexOffset = 2;
inline constexpr std::size_t kBlockPadOffset = 3; // always 00
inline constexpr std::size_t kBlockRecordOffset = 4;
inline constexpr std::size_t kBlockTrailerOffset = 68;
inline constexpr std::size_t kRecordLength = 64;
inline constexpr std::size_t kRecordSlots = 100;

// Acknowledgement of a write block: 55 AA i 00, a status byte, 7 zeros. The tool reads up
// to 12 bytes and looks at none of them; the status byte is for people reading a trace.
inline constexpr std::size_t kBlockAckLength = 12;
inline constexpr std::size_t kBlockAckStatusOffset = 4;
inline constexpr std::uint8_t kBlockAckStored = 0x00;
inline constexpr std::uint8_t kBlockAckRefused = 0x01;

// The real board's TCP port and serial line.
inline constexpr std::uint16_t kBoardTcpPort = 5000;
inline constexpr std::uint8_t kDefaultSlave = 1;

} // namespace sim::board
