// Plain loopback sockets playing the phone against the simulators. Every receive has a
// time limit, so a simulator that stays quiet fails a test instead of hanging it.
#pragma once

#include "sim/support/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A UDP socket on 127.0.0.1 at a port the kernel picks.
class UdpPeer {
public:
    UdpPeer();

    std::uint16_t port() const { return port_; }

    void sendTo(std::uint16_t port, const Bytes& data);

    // One datagram, with the port it came from; nothing within `timeout`.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 3s,
                                 std::uint16_t* fromPort = nullptr);

private:
    sim::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// A TCP connection to 127.0.0.1.
class TcpPeer {
public:
    explicit TcpPeer(std::uint16_t port);

    bool connected() const { return fd_.valid(); }

    void send(const Bytes& data);

    // Whatever the next read returns (at most `max` bytes); empty on timeout or close.
    Bytes receiveSome(std::chrono::milliseconds timeout = 3s, std::size_t max = 64);

    // Exactly `count` bytes, gathered over as many reads as it takes; fewer on timeout.
    Bytes receiveExactly(std::size_t count, std::chrono::milliseconds timeout = 3s);

private:
    sim::UniqueFd fd_;
};

} // namespace simtest
