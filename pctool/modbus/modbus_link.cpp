#include "pctool/modbus/modbus_link.h"

#include "pctool/modbus/modbus_frames.h"

#include "common/log.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char* kTag = "modbus-link";

using namespace std::chrono_literals;

// Waits after a request, serial / TCP. The board answers within them; a reply that
// comes later belongs to no transaction.
constexpr auto kReadSlowWait = 300ms;
constexpr auto kWriteWait = 80ms;
constexpr auto kWriteSlowWait = 1000ms;
constexpr auto kWriteRegistersWaitSerial = 300ms;
constexpr auto kWriteRegistersWaitTcp = 1000ms;
constexpr auto kPulseWait = 1000ms;

// Bytes asked of Receive. A serial read of a short reply then ends at the 100 ms gap;
// 16 bytes hold a reply of up to 5 registers, which is why the 8 clock registers are
// read with the slow read, whose length follows the count on both transports.
constexpr int kSerialReplyLength = 16;
constexpr int kWriteReplyLength = 16;
constexpr int kReadReplyOverhead = 8;
constexpr int kTcpReceiveTimeoutSeconds = 1;

const char* kDefaultPort = "1";
const char* kSerialDevicePrefix = "/dev/ttyS";
const char* kDeviceFolder = "/dev/";

int readReplyLength(std::uint16_t count) {
    // 2 * count + 8, kept inside the reply buffer: counts above 123 registers are no
    // request the board answers, and must not let a receive run past the buffer.
    return std::min(2 * static_cast<int>(count) + kReadReplyOverhead,
                    static_cast<int>(modbus::kReplyBufferSize));
}

// What a user refused a port can do about it. Serial ports belong to a group (dialout
// on Debian) whose members may open them, so the text names that group and the command
// that joins it; group membership counts from the next login. A port its group may not
// open either (mode 0600, or a folder on the way that refuses) needs no group but the
// administrator.
std::string permissionAdvice(const std::string& path) {
    const std::string refused = "permission denied on " + path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return refused + ": " + std::strerror(errno);
    }
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return refused + ": not even its group may open it; ask the administrator for access";
    }
    std::string name = std::to_string(st.st_gid);
    group entry{};
    group* found = nullptr;
    std::vector<char> scratch(4096);
    if (::getgrgid_r(st.st_gid, &entry, scratch.data(), scratch.size(), &found) == 0 &&
        found != nullptr) {
        name = found->gr_name;
    }
    return refused + ": add the user to the group " + name + " (sudo usermod -aG " + name +
           " $USER), then log in again";
}

CModbusLink::SerialOpenError classify(int err) {
    using E = CModbusLink::SerialOpenError;
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: // a /dev/ttyS node without a UART behind it
        return E::NotFound;
    case EACCES:
    case EPERM:
        return E::PermissionDenied;
    case EBUSY:
        return E::Busy;
    default:
        return E::Other;
    }
}

std::string describe(CModbusLink::SerialOpenError kind, int err, const std::string& path,
                     int baud) {
    using E = CModbusLink::SerialOpenError;
    switch (kind) {
    case E::None:
        return {};
    case E::NotFound:
        return err == ENOENT
                   ? "no such serial port: " + path
                   : "no serial port answers at " + path + " (" + std::strerror(err) + ")";
    case E::PermissionDenied:
        return permissionAdvice(path);
    case E::Busy:
        return "port in use: another program has " + path + " open";
    case E::Other:
        break;
    }
    if (err == ENOTTY) {
        return "not a serial port: " + path;
    }
    if (err == EINVAL) {
        return "unsupported baud rate " + std::to_string(baud) + " on " + path;
    }
    return path + ": " + std::strerror(err);
}

} // namespace

CModbusLink::CModbusLink()
    : pause_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

CModbusLink::~CModbusLink() {
    Close();
}

std::string CModbusLink::serialDevicePath(const std::string& address) {
    const std::string port = address.empty() ? kDefaultPort : address;
    if (port.front() == '/') {
        return port;
    }
    const int number = std::atoi(port.c_str());
    if (number >= 1) {
        return kSerialDevicePrefix + std::to_string(number - 1);
    }
    // Not a port number: a device's own name ("ttyUSB0"), not the /dev/ttyS-1 the number
    // rule would make of it.
    return std::string(kDeviceFolder) + port;
}

int CModbusLink::OpenSerial(const std::string& address, int baud) {
    if (tcpMode != 0) {
        return 1;
    }
    const std::string path = serialDevicePath(address);
    const int err = serial_.open(path, baud);
    serialError_ = err == 0 ? SerialOpenError::None : classify(err);
    serialErrorText_ = describe(serialError_, err, path, baud);
    if (err != 0) {
        common::logLine(kTag, "cannot open %s: %s", path.c_str(), serialErrorText_.c_str());
        return 0;
    }
    return 1;
}

int CModbusLink::ConnectTcp(const std::string& host, int port) {
    tcpConnectResult_ = tcp_.Connect(host, port);
    return tcpConnectResult_;
}

void CModbusLink::Close() {
    if (tcpConnectResult_ != 0) {
        tcp_.CloseSocket();
    }
    tcpConnectResult_ = 0;
    serial_.close();
}

int CModbusLink::Send(const std::uint8_t* data, int length) {
    sentAt_ = std::chrono::steady_clock::now();
    const int sent = tcpMode != 0 ? tcp_.Send(data, length) : serial_.write(data, length);
    if (trace_) {
        trace_("sent", data, sent > 0 ? static_cast<std::size_t>(sent) : 0);
    }
    return sent;
}

int CModbusLink::Receive(std::uint8_t* buffer, int length) {
    const int received = tcpMode != 0 ? tcp_.Receive(buffer, length, kTcpReceiveTimeoutSeconds)
                                      : serial_.read(buffer, length);
    if (trace_) {
        trace_("received", buffer, received > 0 ? static_cast<std::size_t>(received) : 0);
    }
    return received;
}

std::chrono::milliseconds CModbusLink::traceElapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 sentAt_);
}

void CModbusLink::setPause(Pause pause) {
    if (pause) {
        pause_ = std::move(pause);
    } else {
        pause_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    }
}

int CModbusLink::exchange(const std::uint8_t* request, std::size_t requestLength, Timing wait,
                          int receiveLength, std::uint8_t* reply) {
    const int sent = Send(request, static_cast<int>(requestLength));
    lastRequestSent_ = sent > 0;
    // Nothing went out (a broken TCP connection, a dead serial adapter): no reply can
    // belong to this request, so neither the wait nor the read is spent on it. The
    // result is what the read would have given: -1 on TCP, 0 on serial.
    if (sent <= 0) {
        return sent;
    }
    pause(tcpMode != 0 ? wait.tcpWait : wait.serialWait);
    return Receive(reply, receiveLength);
}

int CModbusLink::readTransaction(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                 std::uint8_t* out, std::size_t used, Timing wait,
                                 int serialLength) {
    std::array<std::uint8_t, modbus::kReadRequestSize> request{};
    const std::size_t length = modbus::buildReadRequest(request.data(), slave, start, count);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    const int receiveLength = tcpMode != 0 ? readReplyLength(count) : serialLength;
    if (exchange(request.data(), length, wait, receiveLength, reply.data()) <= 0) {
        return 0;
    }
    modbus::ReadReplyFault fault = modbus::ReadReplyFault::None;
    const int n =
        modbus::acceptReadReply(reply.data(), slave, count, out, out == nullptr ? 0 : used, &fault);
    if (fault != modbus::ReadReplyFault::None) {
        common::logLine(kTag, "read of register %u from slave %u: reply refused (%s)",
                        static_cast<unsigned>(start), static_cast<unsigned>(slave),
                        modbus::readReplyFaultText(fault));
    }
    return n;
}

int CModbusLink::ReadRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                               std::uint8_t* out, std::size_t used) {
    return readTransaction(slave, start, count, out, used,
                           {CModbusLink::kReadWaitSerial, CModbusLink::kReadWaitTcp},
                           kSerialReplyLength);
}

int CModbusLink::ReadRegistersSlow(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                   std::uint8_t* out, std::size_t used) {
    return readTransaction(slave, start, count, out, used, {kReadSlowWait, kReadSlowWait},
                           readReplyLength(count));
}

int CModbusLink::WriteRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    std::array<std::uint8_t, modbus::kWriteRegisterRequestSize> request{};
    const std::size_t length = modbus::buildWriteRegisterRequest(request.data(), slave, reg, value);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    return exchange(request.data(), length, {kWriteWait, kWriteWait}, kWriteReplyLength,
                    reply.data());
}

int CModbusLink::WriteRegisterSlow(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    std::array<std::uint8_t, modbus::kWriteRegisterRequestSize> request{};
    const std::size_t length = modbus::buildWriteRegisterRequest(request.data(), slave, reg, value);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    return exchange(request.data(), length, {kWriteSlowWait, kWriteSlowWait}, kWriteReplyLength,
                    reply.data());
}

int CModbusLink::WriteRegisters(std::uint8_t slave, std::uint16_t reg, const std::uint8_t* data,
                                int length) {
    if (length < 0 || static_cast<std::size_t>(length) > modbus::kMaxWriteRegistersData ||
        (data == nullptr && length > 0)) {
        common::logLine(kTag, "write of %d data bytes refused", length);
        lastRequestSent_ = false;
        return 0;
    }
    std::array<std::uint8_t, modbus::kRequestBufferSize> request{};
    const std::size_t frameLength = modbus::buildWriteRegistersRequest(
        request.data(), slave, reg, data, static_cast<std::size_t>(length));
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    return exchange(request.data(), frameLength,
                    {kWriteRegistersWaitSerial, kWriteRegistersWaitTcp}, kWriteReplyLength,
                    reply.data());
}

void CModbusLink::PulseOutput(std::uint8_t slave, std::uint8_t channel, std::uint8_t level,
                              std::uint8_t period) {
    std::array<std::uint8_t, modbus::kPulseRequestSize> request{};
    const std::size_t length =
        modbus::buildPulseRequest(request.data(), slave, channel, level, period);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    // Read so that the board's answer does not linger for the next transaction.
    exchange(request.data(), length, {kPulseWait, kPulseWait}, kWriteReplyLength, reply.data());
}
