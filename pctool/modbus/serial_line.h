// The serial half of CModbusLink: one termios device (an RS232 or RS485 adapter, a
// /dev/serial/by-id link, or a pty in tests) at 9600 8N1, raw, no flow control. RS232 and
// RS485 take the same path: the adapters switch direction themselves.
//
// The read rule is the one the boards were timed against: a read ends when `length`
// bytes have come, when 100 ms pass without a byte once the first one came, or 500 ms +
// 1 ms per requested byte after the call; then both queues are purged, so bytes beyond
// `length` never reach the next transaction.
#pragma once

#include <cstdint>
#include <string>

namespace modbus {

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine() { close(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens `path` for this process alone. 0 on success, else the errno that explains
    // the failure: EBUSY when another program holds the port, ENOTTY when the path is
    // not a terminal, EINVAL for a baud rate termios does not offer.
    int open(const std::string& path, int baud);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Discards whatever input is queued (a late reply to an earlier request), writes
    // the block and returns once it has left the port: bytes written (0 when the port is
    // closed or the write failed at once).
    int write(const std::uint8_t* data, int length);
    // Bytes read under the read rule (0 when nothing came), then the purge.
    int read(std::uint8_t* buffer, int length);

private:
    int fd_ = -1;
};

} // namespace modbus
