// The one object through which Zelkor talks to the connected relay board: raw byte
// blocks over the transport it opened (the serial line or a TCP connection, see
// link_transport.h), and on top of them the board's Modbus transactions. Each
// transaction is one request, a fixed wait, and one read of whatever has arrived by
// then; the waits and read lengths per transport are the ones the boards were built
// against, so they are constants here, not tunables. With fast timing the wait ends as
// soon as the whole reply is there, the fixed wait its upper bound.
//
// Callers: the board operations (board_operations.h), the timer-record transfers, the
// monitor poll and zelkor-cli. The link has no lock of its own: the owner holds its link
// lock around every transaction and every raw Send/Receive sequence.
//
// Life: construct; OpenSerial or ConnectTcp; set tcpMode (0 after a serial open, 1 after
// a TCP connect: the owner does that, the link does not); transactions; Close. A link is
// not reopened after Close.
#pragma once

#include "pctool/modbus/link_transport.h"
#include "pctool/modbus/serial_transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CModbusLink {
public:
    // The fixed wait of a register read (ReadRegisters) between request and reply, serial
    // and TCP: the board answers within it.
    static constexpr std::chrono::milliseconds kReadWaitSerial{100};
    static constexpr std::chrono::milliseconds kReadWaitTcp{80};

    // 0 serial, 1 TCP, as the owner last set it. The link itself follows the transport it
    // opened; the field only keeps OpenSerial from touching a port once set.
    int tcpMode = 0;

    using SerialOpenError = modbus::SerialOpenError;

    // What a transaction sent or received, for the command line's -v. Called with
    // "sent" or "received" and the bytes (none when nothing came). traceElapsed() gives
    // the time since the transaction's request was handed to Send.
    using Trace =
        std::function<void(const char* direction, const std::uint8_t* data, std::size_t length)>;
    // The fixed waits between a request and the read of its reply. Tests replace it to
    // see the waits without spending them; everything else leaves it alone.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    CModbusLink();
    virtual ~CModbusLink();
    CModbusLink(const CModbusLink&) = delete;
    CModbusLink& operator=(const CModbusLink&) = delete;

    // The device behind a port setting: "" counts as "1"; a setting starting with "/"
    // is the device path; one starting with a port number n (taken as atoi does) names
    // /dev/ttyS(n-1); anything else is a device name under /dev ("ttyUSB0").
    static std::string serialDevicePath(const std::string& address) {
        return modbus::serialDevicePath(address);
    }

    // 1 when the port is open at `baud` 8N1 for this process alone, else 0 with the
    // reason in serialOpenError()/serialOpenErrorText(). With tcpMode set, 1 at once and
    // no port is touched.
    int OpenSerial(const std::string& address, int baud);
    SerialOpenError serialOpenError() const { return serialError_; }
    // "" after a successful open; otherwise one line naming the port and what to do.
    std::string serialOpenErrorText() const { return serialErrorText_; }

    // 1 when connected, 0 otherwise with the reason in tcpConnectError().
    int ConnectTcp(const std::string& host, int port);
    std::string tcpConnectError() const { return tcpError_; }

    // Takes `transport` as the open line, closing any earlier one (a board in memory, in
    // the tests).
    void attach(std::unique_ptr<modbus::LinkTransport> transport);

    // Closes whatever is open. Safe to call twice.
    void Close();

    // Serial: bytes written. TCP: bytes sent or -1.
    int Send(const std::uint8_t* data, int length);
    // Serial: bytes read under the read rule (0 when nothing came). TCP: one receive cut
    // off after a 1-second watchdog, -1 on a cut-off or a broken connection.
    int Receive(std::uint8_t* buffer, int length);

    // Reads `count` registers from `start`. `used` is how many data bytes the caller
    // reads; `out` holds that many. The result is the reply's data byte count N, with
    // the first min(used, 2 * count) data bytes in `out`, when the reply passes
    // modbus::acceptReadReply (this slave, function 0x03, its CRC, at least `used` data
    // bytes); otherwise 0, `out` untouched and the reason in the log.
    int ReadRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                      std::uint8_t* out, std::size_t used);
    // The same with a longer wait, for the 8 clock registers.
    int ReadRegistersSlow(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                          std::uint8_t* out, std::size_t used);
    // Writes return the number of reply bytes received (the reply is not examined):
    // > 0 success; 0 serial silence; -1 TCP failure.
    int WriteRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
    int WriteRegisterSlow(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
    // The board's 0x10 variant; `length` 0..kMaxWriteRegistersData, else 0 and nothing
    // is sent.
    int WriteRegisters(std::uint8_t slave, std::uint16_t reg, const std::uint8_t* data, int length);
    // Holds output `channel` (0-based) at `level` for `period` seconds. The reply is
    // read and dropped.
    void PulseOutput(std::uint8_t slave, std::uint8_t channel, std::uint8_t level,
                     std::uint8_t period);

    // Whether the last transaction's request went out (Send gave more than 0). A write
    // result of 0 or -1 alone cannot tell a request that never left from one the board
    // did not acknowledge; the board may have applied the second.
    bool lastRequestSent() const { return lastRequestSent_; }

    // One timer-record block frame (no Modbus framing) and its reply: the frame, the
    // fixed wait, then a receive of up to `replyLength` bytes into `reply`; with fast
    // timing the wait ends once `replyLength` bytes are there. The receive's result; the
    // send's (0 or -1) when the frame did not go out, with lastRequestSent() false.
    int ExchangeBlock(const std::uint8_t* frame, int frameLength, std::chrono::milliseconds wait,
                      std::uint8_t* reply, int replyLength);

    // Reply-driven timing: a transaction's wait ends as soon as its whole reply is there,
    // with the fixed wait as the upper bound. Off by default, since a real board may need
    // the waits. The request bytes are the same either way.
    void setFastTiming(bool on) { fastTiming_ = on; }
    bool fastTiming() const { return fastTiming_; }

    void setTrace(Trace trace) { trace_ = std::move(trace); }
    // Fractions of a millisecond count: a fast transaction takes less than one.
    std::chrono::duration<double, std::milli> traceElapsed() const;
    void setPause(Pause pause);
    // One fixed wait.
    void pause(std::chrono::milliseconds wait) const { pause_(wait); }

private:
    struct Timing {
        std::chrono::milliseconds serialWait;
        std::chrono::milliseconds tcpWait;
    };

    bool overTcp() const;
    int readTransaction(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                        std::uint8_t* out, std::size_t used, Timing wait, int serialLength);
    int exchange(const std::uint8_t* request, std::size_t requestLength, Timing wait,
                 int receiveLength, std::uint8_t* reply, const modbus::ReplyShape& shape);

    std::unique_ptr<modbus::LinkTransport> transport_;
    SerialOpenError serialError_ = SerialOpenError::None;
    std::string serialErrorText_;
    std::string tcpError_;
    Trace trace_;
    Pause pause_;
    modbus::LinkTransport::Clock::time_point sentAt_{};
    bool lastRequestSent_ = false;
    bool fastTiming_ = false;
};
