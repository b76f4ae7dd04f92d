#include "common/crc16_modbus.h"

namespace common {

namespace {

// CRC of each nibble under the reflected polynomial. Working four bits at a time
// keeps the table at 16 entries, small enough for the modules' firmware that the
// phone frames were designed against, and gives the same result as the bitwise form.
constexpr std::uint16_t kNibbleTable[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

} // namespace

std::uint16_t crc16Modbus(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = kCrc16ModbusInit;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        crc = (crc >> 4) ^ kNibbleTable[(crc ^ b) & 0x0F];
        crc = (crc >> 4) ^ kNibbleTable[(crc ^ (b >> 4)) & 0x0F];
    }
    return crc;
}

void storeCrc16Modbus(std::uint8_t* data, std::size_t length) {
    const std::uint16_t crc = crc16Modbus(data, length);
    data[length] = static_cast<std::uint8_t>(crc & 0xFF);
    data[length + 1] = static_cast<std::uint8_t>(crc >> 8);
}

bool checkCrc16Modbus(const std::uint8_t* data, std::size_t length) {
    if (length < 2) {
        return false;
    }
    const std::uint16_t crc = crc16Modbus(data, length - 2);
    return data[length - 2] == (crc & 0xFF) && data[length - 1] == (crc >> 8);
}

} // namespace common
