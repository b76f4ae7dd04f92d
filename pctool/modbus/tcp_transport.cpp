#include "pctool/modbus/tcp_transport.h"

namespace modbus {

TcpTransport::Connected TcpTransport::connect(const std::string& host, int port) {
    Connected result;
    auto transport = std::make_unique<TcpTransport>();
    if (transport->client_.Connect(host, port) == 0) {
        result.error = transport->client_.lastError();
        return result;
    }
    result.transport = std::move(transport);
    return result;
}

int TcpTransport::send(const std::uint8_t* data, int length) {
    return client_.Send(data, length);
}

int TcpTransport::receive(std::uint8_t* buffer, int length) {
    return client_.Receive(buffer, length, kReceiveTimeoutSeconds);
}

bool TcpTransport::waitReadable(Clock::time_point deadline) {
    return client_.WaitReadable(deadline);
}

int TcpTransport::readQueued(std::uint8_t* buffer, int length) {
    const int n = client_.ReceiveQueued(buffer, length);
    queueEmptied_ = n > 0 && n < length;
    return n;
}

int TcpTransport::takeQueued(std::uint8_t* buffer, int got, int length) {
    if (got < length) {
        const int more = client_.ReceiveQueued(buffer + got, length - got);
        if (more > 0) {
            got += more;
        }
    }
    return got;
}

int TcpTransport::finishComplete(std::uint8_t* buffer, int got, int length) {
    // What the fixed recv would take at this moment: nothing more when the read that
    // completed the reply already emptied the socket.
    const bool emptied = queueEmptied_;
    queueEmptied_ = false;
    return emptied ? got : takeQueued(buffer, got, length);
}

int TcpTransport::finishAfterWait(std::uint8_t* buffer, int got, int length) {
    // With bytes in hand the fixed recv would have returned at once with what was
    // queued; with none it blocks under the watchdog.
    if (got > 0) {
        return takeQueued(buffer, got, length);
    }
    return receive(buffer, length);
}

} // namespace modbus
