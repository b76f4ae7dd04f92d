// The serial line under CModbusLink: which device a port setting names, why a port would
// not open (in words a user can act on), and the line itself as a LinkTransport.
#pragma once

#include "pctool/modbus/link_transport.h"
#include "pctool/modbus/serial_line.h"

#include <memory>
#include <string>

namespace modbus {

enum class SerialOpenError { None, NotFound, PermissionDenied, Busy, Other };

// The device behind a port setting: "" counts as "1"; a setting starting with "/" is the
// device path; one starting with a port number n (taken as atoi does) names
// /dev/ttyS(n-1); anything else is a device name under /dev ("ttyUSB0").
std::string serialDevicePath(const std::string& address);

class SerialTransport : public LinkTransport {
public:
    struct Opened {
        std::unique_ptr<SerialTransport> transport; // null when the port did not open
        SerialOpenError error = SerialOpenError::None;
        std::string errorText; // "" on success; else one line naming the port and a remedy
    };
    // Opens the device `address` names at `baud` 8N1, for this process alone.
    static Opened open(const std::string& address, int baud);

    Kind kind() const override { return Kind::Serial; }
    int send(const std::uint8_t* data, int length) override;
    int receive(std::uint8_t* buffer, int length) override;
    void close() override { line_.close(); }

protected:
    void keepFrameGap(Clock::time_point giveUpAt) override;
    bool waitReadable(Clock::time_point deadline) override;
    int readQueued(std::uint8_t* buffer, int length) override;
    int finishComplete(std::uint8_t* buffer, int got, int length) override;
    int finishAfterWait(std::uint8_t* buffer, int got, int length) override;

private:
    SerialLine line_;
};

} // namespace modbus
