// Builds the two 7-byte command frames. No state, no checks: out-of-range arguments
// are written as their low 8 bits, as the modules expect (a device id of 256 goes out
// as 0). Callers: the control pad, the settings screens and the command-line client.
#pragma once

#include <cstdint>

class switchProtocal {
public:
    // Read/write request: device, 0x50, 0xCE, command, switchId (channel from 1, 200 =
    // all), status, then bytes 3^4^5. `buf` holds at least 7 bytes.
    static void createReadWriteReq(std::uint8_t* buf, long device, long command, long switchId,
                                   long status);

    // Pulse request: device, 0x50, switchId (channel index from 0), action, keepTimes,
    // then the CRC-16/MODBUS of those five bytes. `buf` holds at least 7 bytes.
    static void createPulseReq(std::uint8_t* buf, long device, long action, long switchId,
                               long keepTimes);

    // CRC of bytes [0, n) stored low byte at n, high byte at n + 1. With n <= 0 the CRC
    // of nothing (FF FF) lands at offsets 0 and 1.
    static void appendCrc16(std::uint8_t* buf, int n);
};
