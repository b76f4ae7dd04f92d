// Frames as the tool puts them on the wire, for the board's tests. Built here by hand from
// the wire layout (only the CRC routine is shared), so that a test reads as the bytes it
// sends.
#pragma once

#include "common/crc16_modbus.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace boardtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kBlockLength = 72;
inline constexpr std::size_t kRecordLength = 64;

// `bytes` followed by their CRC, low byte first.
inline Bytes sealed(Bytes bytes) {
    const std::size_t covered = bytes.size();
    bytes.resize(covered + 2);
    common::storeCrc16Modbus(bytes.data(), covered);
    return bytes;
}

// The tool's 14-byte clock frame: slave, 10, 00, 70, 7 clock bytes, CRC over those 11
// bytes, and the 00 its zero-filled buffer leaves at the end.
inline Bytes clockFrame(std::uint8_t slave, const Bytes& sevenClockBytes) {
    Bytes frame = {slave, 0x10, 0x00, 0x70};
    frame.insert(frame.end(), sevenClockBytes.begin(), sevenClockBytes.end());
    frame = sealed(frame);
    frame.push_back(0x00);
    return frame;
}

inline Bytes blockRead(std::uint8_t index) {
    Bytes frame(kBlockLength, 0);
    frame[0] = 0xAA;
    frame[1] = 0x55;
    frame[2] = index;
    frame[68] = 0x55;
    frame[69] = 0xAA;
    return frame;
}

inline Bytes blockWrite(std::uint8_t index, const Bytes& record) {
    Bytes frame(kBlockLength, 0);
    frame[0] = 0x55;
    frame[1] = 0xAA;
    frame[2] = index;
    for (std::size_t i = 0; i < record.size() && i < kRecordLength; ++i) {
        frame[4 + i] = record[i];
    }
    frame[68] = 0xAA;
    frame[69] = 0x55;
    return frame;
}

// The download example: DO2, close, once, 2013-05-14 08:30:00, zero-padded to 64 bytes.
inline Bytes exampleRecord() {
    Bytes record = {0x01, 0x01, 0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00, 0x00, 0x00, 0x02, 0x01};
    record.resize(kRecordLength, 0);
    return record;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

} // namespace boardtest
