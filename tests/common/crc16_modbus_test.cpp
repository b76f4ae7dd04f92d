/*
 * Checks the table-driven CRC-16/MODBUS against a bitwise loop for every length up to 256 bytes.
 * Also checks the 0x4B37 value for the nine digits, stored low byte first, plus empty and
 * too-short input.
 */
#include "common/crc16_modbus.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The bitwise definition, to hold the nibble-table form against.
std::uint16_t bitwiseCrc(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0xA001 is 0x8005 bit-reversed, so shifting right handles each byte low bit first, as
            // MODBUS does.
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
    }
    return crc;
}

TEST(Crc16Modbus, CheckValueOverDigitsIs4B37StoredLowByteFirst) {
    std::uint8_t buf[11];
    std::memcpy(buf, "123456789", 9);
    EXPECT_EQ(common::crc16Modbus(buf, 9), 0x4B37);
    common::storeCrc16Modbus(buf, 9);
    EXPECT_EQ(buf[9], 0x37);
    EXPECT_EQ(buf[10], 0x4B);
    EXPECT_TRUE(common::checkCrc16Modbus(buf, 11));
    buf[3] ^= 0x01;
    EXPECT_FALSE(common::checkCrc16Modbus(buf, 11));
}

TEST(Crc16Modbus, MatchesBitwiseFormOnEveryByteValueAndLength) {
    std::uint8_t data[256];
    for (int i = 0; i < 256; ++i) {
        // Since 37 is odd, i * 37 + 11 modulo 256 gives each byte value exactly once.
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    for (std::size_t n = 0; n <= sizeof data; ++n) {
        ASSERT_EQ(common::crc16Modbus(data, n), bitwiseCrc(data, n)) << "length " << n;
    }
}

TEST(Crc16Modbus, EmptyInputIsInitialValueAndTooShortFrameFailsCheck) {
    EXPECT_EQ(common::crc16Modbus(nullptr, 0), 0xFFFF);
    const std::uint8_t one[1] = {0xFF};
    EXPECT_FALSE(common::checkCrc16Modbus(one, 1));
}

} // namespace
