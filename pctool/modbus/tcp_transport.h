// The TCP connection under CModbusLink as a LinkTransport: CTcpClient with the link's
// 1-second receive watchdog.
#pragma once

#include "pctool/modbus/link_transport.h"
#include "pctool/modbus/tcp_client.h"

#include <memory>
#include <string>

namespace modbus {

class TcpTransport : public LinkTransport {
public:
    // The watchdog of every receive: the boards answer well within it.
    static constexpr int kReceiveTimeoutSeconds = 1;

    struct Connected {
        std::unique_ptr<TcpTransport> transport; // null when the connect failed
        std::string error;                       // why, when it failed
    };
    static Connected connect(const std::string& host, int port);

    Kind kind() const override { return Kind::Tcp; }
    int send(const std::uint8_t* data, int length) override;
    int receive(std::uint8_t* buffer, int length) override;
    void close() override { client_.CloseSocket(); }

protected:
    bool waitReadable(Clock::time_point deadline) override;
    int readQueued(std::uint8_t* buffer, int length) override;
    int finishComplete(std::uint8_t* buffer, int got, int length) override;
    int finishAfterWait(std::uint8_t* buffer, int got, int length) override;

private:
    // What else is queued after `got` bytes, without blocking; surplus beyond `length`
    // stays in the socket, as after the fixed read.
    int takeQueued(std::uint8_t* buffer, int got, int length);

    CTcpClient client_;
    // The last read of the gathering filled less than it was offered: the socket held
    // nothing more at that moment, so a complete reply needs no second look.
    bool queueEmptied_ = false;
};

} // namespace modbus
