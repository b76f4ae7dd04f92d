#include "sim/relay_server/relay_server.h"

#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace sim::relay {

namespace {

constexpr const char* kTag = "relay-server";

// Room for an envelope and then some; a longer datagram is never valid and is dropped
// by its real length (MSG_TRUNC), not cut down to something that might parse.
constexpr std::size_t kReceiveBuffer = 512;

} // namespace

RelayServer::RelayServer(RelayOptions options)
    : options_(options), trace_(options.verbose),
      dispatcher_(options.phonePort, options.routeLifetime), loop_(kTag, *this, {}, trace_) {}

bool RelayServer::start(std::string& error) {
    if (!loop_.start({}, error)) {
        return false;
    }
    socket_ = openUdpSocket({options_.listenAddress, options_.port}, endpoint_, error);
    if (!socket_.valid()) {
        return false;
    }
    loop_.watch(socket_.get(), [this](TimePoint now) { return readDatagram(now); });
    return true;
}

std::string RelayServer::listeningLine() const {
    return "ampryx-relay-server: UDP " + endpoint_.toString() + ", phone port " +
           std::to_string(options_.phonePort);
}

bool RelayServer::readDatagram(TimePoint now) {
    std::uint8_t data[kReceiveBuffer];
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t got = ::recvfrom(socket_.get(), data, sizeof data, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&sa), &length);
    if (got < 0) {
        // A module that went away leaves an ICMP error behind on this socket; it belongs
        // to an earlier send and says nothing about the next datagram.
        if (errno == ECONNREFUSED) {
            common::logLine(kTag, "an earlier datagram was refused by its receiver");
            return true;
        }
        if (!wouldBlock(errno)) {
            common::logLine(kTag, "recvfrom: %s", std::strerror(errno));
        }
        return false;
    }
    const Ipv4Endpoint from = Ipv4Endpoint::fromSockaddr(sa);
    const auto size = static_cast<std::size_t>(got);
    if (size > sizeof data) {
        common::logLine(kTag, "dropped %zu-byte datagram from %s: too long", size,
                        from.toString().c_str());
        return true;
    }
    trace_.bytes(kTag, "in from", from, data, size);
    for (const auto& datagram : dispatcher_.handle(data, size, from, now)) {
        send(datagram);
    }
    return true;
}

void RelayServer::send(const RelayDispatcher::Datagram& datagram) {
    trace_.bytes(kTag, "out to", datagram.to, datagram.bytes.data(), datagram.bytes.size());
    const sockaddr_in dest = datagram.to.toSockaddr();
    if (::sendto(socket_.get(), datagram.bytes.data(), datagram.bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0) {
        common::logLine(kTag, "sendto %s: %s", datagram.to.toString().c_str(),
                        std::strerror(errno));
    }
}

} // namespace sim::relay
