// The yardstick of the Zelkor benchmarks: a Modbus RTU master that does what the
// published RTU rules ask of any master and nothing more, so that its time per
// transaction is the best a standard master can get from the same board. Zelkor's own
// reply-driven timing is measured against it.
//
// One read (function 0x03) per call: the request goes out in one write, and the reply is
// read, driven by poll with a time limit and no fixed sleep, until its length is known to
// be complete (5 + 2 x count bytes, or an exception's 5), then checked by its CRC. On a
// serial line the master keeps the 3.5-character silence between frames before its next
// request, as RTU framing requires; over TCP it speaks the same RTU frames with no
// header, as Zelkor's Wi-Fi boards do.
//
// Callers: zelkor-reference-master and zelkor-poll-bench. Benchmark code only: nothing
// the tool ships uses it. One thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class ReferenceMaster {
public:
    using Clock = std::chrono::steady_clock;

    // How long a read waits for the rest of its reply before it gives up.
    static constexpr std::chrono::milliseconds kDefaultTimeout{1000};

    struct Result {
        bool ok = false;
        // Set when the board refused the read with a valid exception reply.
        std::uint8_t exceptionCode = 0;
        // Data bytes copied out (2 x count on success).
        std::size_t dataBytes = 0;
        // From just before the request was written to the reply checked.
        Clock::duration time{};
        // What went wrong, for the user; empty on success.
        std::string error;
    };

    ReferenceMaster() = default;
    ~ReferenceMaster() { close(); }
    ReferenceMaster(const ReferenceMaster&) = delete;
    ReferenceMaster& operator=(const ReferenceMaster&) = delete;

    // Connects to host:port (IPv4). False with the reason in `error`.
    bool openTcp(const std::string& host, int port, std::string& error);
    // Opens a serial device raw at 9600 8N1 for this process alone. False with the reason
    // in `error`.
    bool openSerial(const std::string& path, std::string& error);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Reads `count` registers (1..125) from `start`; `out` must hold 2 x count bytes and
    // gets the reply's data bytes as they came.
    Result readHoldingRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                std::uint8_t* out);

private:
    bool writeAll(const std::uint8_t* data, std::size_t length, std::string& error);
    // Reads until `frame` holds `expected` bytes (shortened to an exception's length when
    // the function byte says so) or the deadline passes. The frame length read.
    std::size_t readFrame(std::uint8_t* frame, std::size_t expected, std::uint8_t function,
                          Clock::time_point deadline, std::string& error);

    int fd_ = -1;
    bool serial_ = false;
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    // When the last byte of the line's last frame came in: the next request waits for
    // the inter-frame silence from here (serial only).
    Clock::time_point lineQuietFrom_{};
};
