// The TCP half of CModbusLink: a blocking client socket to a Wi-Fi relay board, which
// speaks the same RTU frames as on a serial line. Connect gives up after 3 seconds;
// every Send first checks that the board has not sent anything unasked or hung up;
// every Receive is cut off by a watchdog thread when the board stays silent.
//
// After a cut-off or a failed check the connection is broken for good: every further
// Send and Receive returns -1 until the owner closes the link and connects again.
//
// Callers serialise all use with the link lock; the client has no lock of its own.
// Only the `connected` flag is shared, between a receive and its watchdog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

class CTcpClient {
public:
    static constexpr int kConnectTimeoutSeconds = 3;

    CTcpClient() = default;
    virtual ~CTcpClient();
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // 1 when connected to host:port (a name or dotted IPv4 address), 0 otherwise, with
    // the reason in lastError(). Drops any earlier connection first.
    int Connect(const std::string& host, int port);
    // Shuts the socket down, waits 50 ms and closes it. Safe when nothing is open.
    void CloseSocket();
    // Bytes sent, or -1 (not connected, or the liveness check found the board talking
    // out of turn or gone, which also breaks the connection).
    int Send(const std::uint8_t* data, int length);
    // Bytes received by one recv, 0 when the board closed the connection, -1 when not
    // connected or cut off: with timeout 1 the cut-off comes between 1 and 2 s, because
    // it falls when the whole seconds elapsed, as time() counts them, exceed the timeout.
    int Receive(std::uint8_t* buffer, int length, int timeoutSeconds);

    // For a reply-driven read: sleeps in poll until bytes or the end of the stream can be
    // read, or until `deadline`; false on the deadline, when not connected, or when poll
    // fails (logged).
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) const;
    // What is queued, up to `length`, without blocking: bytes received; 0 when the board
    // closed the connection or the receive failed; -1 when nothing is queued (or not
    // connected, which the next Receive reports).
    int ReceiveQueued(std::uint8_t* buffer, int length);

    bool connected() const { return connected_.load(); }
    // The system's reason for the last failed Connect: the resolver's text,
    // "Connection refused", "timed out after 3 s"; empty after a successful one.
    std::string lastError() const { return lastError_; }

private:
    int socket_ = -1;
    // Cleared by the watchdog thread while the receiver is blocked in recv.
    std::atomic<bool> connected_{false};
    std::string lastError_;
};
