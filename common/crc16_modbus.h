// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR).
// The phone's pulse frame and every Modbus RTU frame of the PC tool are sealed with
// it, and the simulators check it from the device's side; all of them call this one
// routine. The CRC goes on the wire low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

inline constexpr std::uint16_t kCrc16ModbusInit = 0xFFFF;

std::uint16_t crc16Modbus(const std::uint8_t* data, std::size_t length);

// Stores the CRC of bytes [0, length) at data[length] (low byte) and data[length + 1]
// (high byte). The buffer must hold length + 2 bytes.
void storeCrc16Modbus(std::uint8_t* data, std::size_t length);

// True when the last two of `length` bytes are the CRC of the ones before them.
bool checkCrc16Modbus(const std::uint8_t* data, std::size_t length);

} // namespace common
