// The serial half of CModbusLink: one termios device (an RS232 or RS485 adapter, a
// /dev/serial/by-id link, or a pty in tests) at 9600 8N1, raw, no flow control. RS232 and
// RS485 take the same path: the adapters switch direction themselves.
//
// The read rule is the one the boards were timed against: a read ends when `length`
// bytes have come, when 100 ms pass without a byte once the first one came, or 500 ms +
// 1 ms per requested byte after the call; then both queues are purged, so bytes beyond
// `length` never reach the next transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace modbus {

// The silent interval that ends an RTU frame on a serial line: 3.5 character times, a
// character being 11 bits at 8N1 (start, 8 data, parity slot, stop). At 9600 baud that
// is about 4 ms. With fixed waits no request comes near it; a request sent the moment a
// reply is complete would.
inline constexpr double kFrameGapCharacters = 3.5;
inline constexpr int kBitsPerCharacter = 11;
std::chrono::microseconds frameGap(int baud);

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
    int baud() const { return baud_; }
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Discards whatever input is queued (a late reply to an earlier request), writes
    // the block and returns once it has left the port: bytes written (0 when the port is
    // closed or the write failed at once).
    int write(const std::uint8_t* data, int length);
    // Bytes read under the read rule (0 when nothing came), then the purge. `got` bytes
    // already in `buffer` count as read the moment the call began.
    int read(std::uint8_t* buffer, int length, int got = 0);

    // For the reply-driven read: sleeps in poll until input (or a hang-up) is there or
    // `deadline` passes; false on the deadline.
    bool waitReadable(std::chrono::steady_clock::time_point deadline) const;
    // Whatever is queued, up to `length`, without waiting: bytes read, 0 on a hang-up or
    // error, -1 when nothing is queued.
    int readQueued(std::uint8_t* buffer, int length);
    // Discards what is queued both ways, as after every read.
    void purge();

    // When the last byte went out or came in on this line.
    std::chrono::steady_clock::time_point lastActivity() const { return lastActivity_; }

private:
    int fd_ = -1;
    int baud_ = 0;
    std::chrono::steady_clock::time_point lastActivity_{};
};

} // namespace modbus
