/*
 * Loopback UDP and TCP endpoints that let end-to-end tests talk to the simulators as the phone
 * would. Each peer owns its socket through a UniqueFd. Setup and send errors are recorded with
 * ADD_FAILURE, which marks the test failed but lets it run on, so a test can still look at port()
 * or connected(). Every receive first waits in waitReadable against a deadline and then reads with
 * MSG_DONTWAIT, so a read that finds nothing returns at once instead of blocking past the time
 * limit.
 */
#include "test_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 asks the kernel to choose a free port at bind time; both address and port are stored in
// network byte order.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Milliseconds left are truncated, so with 0.7 ms left poll gets 0 and only reports data already
// waiting. A deadline already passed by a whole millisecond returns false without polling.
bool waitReadable(int fd, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

} // namespace

UdpPeer::UdpPeer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa = loopback(0);
    if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ADD_FAILURE() << "UDP socket: " << std::strerror(errno);
        return;
    }
    socklen_t length = sizeof sa;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
}

void UdpPeer::sendTo(std::uint16_t port, const Bytes& data) {
    const sockaddr_in to = loopback(port);
    if (::sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        ADD_FAILURE() << "sendto " << port << ": " << std::strerror(errno);
    }
}

// After a failed read the loop waits again, so a pending socket error costs one read and the loop
// still ends at the deadline. Datagrams longer than 2048 bytes come back cut to that size.
std::optional<Bytes> UdpPeer::receive(std::chrono::milliseconds timeout, std::uint16_t* fromPort) {
    const auto deadline = Clock::now() + timeout;
    while (waitReadable(fd_.get(), deadline)) {
        Bytes data(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd_.get(), data.data(), data.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            continue; // e.g. an ICMP error left by an earlier send
        }
        data.resize(static_cast<std::size_t>(got));
        if (fromPort != nullptr) {
            *fromPort = ntohs(from.sin_port);
        }
        return data;
    }
    return std::nullopt;
}

TcpPeer::TcpPeer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in to = loopback(port);
    if (!fd_.valid() ||
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "connect to " << port << ": " << std::strerror(errno);
        // Closing the socket here makes connected() false, which is how a test learns the connect
        // failed.
        fd_.reset();
    }
}

// This is a single send call: a short write counts as a failure and is not retried. MSG_NOSIGNAL
// turns a closed peer into an error instead of SIGPIPE.
void TcpPeer::send(const Bytes& data) {
    if (::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(data.size())) {
        ADD_FAILURE() << "TCP send: " << std::strerror(errno);
    }
}

Bytes TcpPeer::receiveSome(std::chrono::milliseconds timeout, std::size_t max) {
    Bytes data(max);
    if (!waitReadable(fd_.get(), Clock::now() + timeout)) {
        return {};
    }
    const ssize_t got = ::recv(fd_.get(), data.data(), data.size(), MSG_DONTWAIT);
    // Zero from recv (peer closed) and -1 (error) both end as an empty result, the same as a
    // timeout.
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return data;
}

Bytes TcpPeer::receiveExactly(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Bytes data;
    while (data.size() < count && waitReadable(fd_.get(), deadline)) {
        std::uint8_t buffer[64];
        const ssize_t got =
            ::recv(fd_.get(), buffer, std::min(sizeof buffer, count - data.size()), MSG_DONTWAIT);
        if (got <= 0) {
            break;
        }
        data.insert(data.end(), buffer, buffer + got);
    }
    return data;
}

} // namespace simtest
