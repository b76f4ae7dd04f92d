#include "pctool/modbus/modbus_link.h"

#include "pctool/modbus/modbus_frames.h"
#include "pctool/modbus/tcp_transport.h"

#include "common/log.h"

#include <algorithm>
#include <array>
#include <thread>

namespace {

constexpr const char* kTag = "modbus-link";

using namespace std::chrono_literals;
using modbus::LinkTransport;
using modbus::ReplyShape;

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

// The replies a fast transaction waits for. A read: modbus::kReadReplyFraming around the
// data asked for, until the reply's own byte count says otherwise. A 0x06 write and the
// board's 0x10 answer with 8 bytes (slave, function, register, value or count, CRC); the
// board echoes a pulse's 7.
constexpr int kWriteRegisterReply = 8;
constexpr int kWriteRegistersReply = 8;
constexpr int kPulseReply = static_cast<int>(modbus::kPulseRequestSize);

int readReplyLength(std::uint16_t count) {
    // 2 * count + 8, kept inside the reply buffer: counts above 123 registers are no
    // request the board answers, and must not let a receive run past the buffer.
    return std::min(2 * static_cast<int>(count) + kReadReplyOverhead,
                    static_cast<int>(modbus::kReplyBufferSize));
}

void sleepFor(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
}

} // namespace

CModbusLink::CModbusLink() : pause_(sleepFor) {}

CModbusLink::~CModbusLink() {
    Close();
}

int CModbusLink::OpenSerial(const std::string& address, int baud) {
    if (tcpMode != 0) {
        return 1;
    }
    modbus::SerialTransport::Opened opened = modbus::SerialTransport::open(address, baud);
    serialError_ = opened.error;
    serialErrorText_ = opened.errorText;
    if (!opened.transport) {
        return 0;
    }
    attach(std::move(opened.transport));
    return 1;
}

int CModbusLink::ConnectTcp(const std::string& host, int port) {
    modbus::TcpTransport::Connected connected = modbus::TcpTransport::connect(host, port);
    tcpError_ = connected.error;
    if (!connected.transport) {
        return 0;
    }
    attach(std::move(connected.transport));
    return 1;
}

void CModbusLink::attach(std::unique_ptr<LinkTransport> transport) {
    Close();
    transport_ = std::move(transport);
}

void CModbusLink::Close() {
    if (transport_) {
        transport_->close();
        transport_.reset();
    }
}

bool CModbusLink::overTcp() const {
    return transport_ && transport_->kind() == LinkTransport::Kind::Tcp;
}

int CModbusLink::Send(const std::uint8_t* data, int length) {
    sentAt_ = LinkTransport::Clock::now();
    const int sent = transport_ ? transport_->send(data, length) : 0;
    if (trace_) {
        trace_("sent", data, sent > 0 ? static_cast<std::size_t>(sent) : 0);
    }
    return sent;
}

int CModbusLink::Receive(std::uint8_t* buffer, int length) {
    const int received = transport_ ? transport_->receive(buffer, length) : 0;
    if (trace_) {
        trace_("received", buffer, received > 0 ? static_cast<std::size_t>(received) : 0);
    }
    return received;
}

std::chrono::duration<double, std::milli> CModbusLink::traceElapsed() const {
    return LinkTransport::Clock::now() - sentAt_;
}

void CModbusLink::setPause(Pause pause) {
    pause_ = pause ? std::move(pause) : Pause(sleepFor);
}

int CModbusLink::exchange(const std::uint8_t* request, std::size_t requestLength, Timing wait,
                          int receiveLength, std::uint8_t* reply, const ReplyShape& shape) {
    const std::chrono::milliseconds fixedWait = overTcp() ? wait.tcpWait : wait.serialWait;
    if (transport_) {
        // Settling the line never takes longer than the wait this request would cost.
        transport_->beforeRequest(fastTiming_, transport_->now() + fixedWait);
    }
    const int sent = Send(request, static_cast<int>(requestLength));
    lastRequestSent_ = sent > 0;
    // Nothing went out (a broken TCP connection, a dead serial adapter): no reply can
    // belong to this request, so neither the wait nor the read is spent on it. The
    // result is what the read would have given: -1 on TCP, 0 on serial.
    if (sent <= 0) {
        return sent;
    }
    if (!fastTiming_) {
        pause(fixedWait);
        return Receive(reply, receiveLength);
    }
    // Timed from where the pause would have begun, so that a reply is never waited for
    // longer than the fixed wait would have let it come.
    const auto waitEnd = transport_->now() + fixedWait;
    const int received = transport_->receiveReply(reply, receiveLength, shape, waitEnd);
    if (trace_) {
        trace_("received", reply, received > 0 ? static_cast<std::size_t>(received) : 0);
    }
    return received;
}

int CModbusLink::ExchangeBlock(const std::uint8_t* frame, int frameLength,
                               std::chrono::milliseconds wait, std::uint8_t* reply,
                               int replyLength) {
    return exchange(frame, static_cast<std::size_t>(std::max(frameLength, 0)), {wait, wait},
                    replyLength, reply, ReplyShape{replyLength, 0, false});
}

int CModbusLink::readTransaction(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                 std::uint8_t* out, std::size_t used, Timing wait,
                                 int serialLength) {
    std::array<std::uint8_t, modbus::kReadRequestSize> request{};
    const std::size_t length = modbus::buildReadRequest(request.data(), slave, start, count);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    const int receiveLength = overTcp() ? readReplyLength(count) : serialLength;
    const ReplyShape shape{modbus::kReadReplyFraming + 2 * static_cast<int>(count),
                           modbus::kReadHoldingRegisters, true};
    if (exchange(request.data(), length, wait, receiveLength, reply.data(), shape) <= 0) {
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
                    reply.data(), {kWriteRegisterReply, modbus::kWriteSingleRegister, true});
}

int CModbusLink::WriteRegisterSlow(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    std::array<std::uint8_t, modbus::kWriteRegisterRequestSize> request{};
    const std::size_t length = modbus::buildWriteRegisterRequest(request.data(), slave, reg, value);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    return exchange(request.data(), length, {kWriteSlowWait, kWriteSlowWait}, kWriteReplyLength,
                    reply.data(), {kWriteRegisterReply, modbus::kWriteSingleRegister, true});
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
                    reply.data(), {kWriteRegistersReply, modbus::kWriteRegisters, true});
}

void CModbusLink::PulseOutput(std::uint8_t slave, std::uint8_t channel, std::uint8_t level,
                              std::uint8_t period) {
    std::array<std::uint8_t, modbus::kPulseRequestSize> request{};
    const std::size_t length =
        modbus::buildPulseRequest(request.data(), slave, channel, level, period);
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    // Read so that the board's answer does not linger for the next transaction.
    exchange(request.data(), length, {kPulseWait, kPulseWait}, kWriteReplyLength, reply.data(),
             {kPulseReply, modbus::kPulseOutput, true});
}
