#include "sim/relay_server/relay_server.h"

#include "sim/support/poll_deadline.h"
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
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
      dispatcher_(options.phonePort, options.routeLifetime) {}

bool RelayServer::start(std::string& error) {
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        error = std::string("signal(SIGPIPE): ") + std::strerror(errno);
        return false;
    }
    signals_ = SignalWatch::open({SIGINT, SIGTERM}, error);
    if (!signals_) {
        return false;
    }
    socket_ = openUdpSocket({options_.listenAddress, options_.port}, endpoint_, error);
    if (!socket_.valid()) {
        return false;
    }
    return true;
}

std::string RelayServer::listeningLine() const {
    return "ampryx-relay-server: UDP " + endpoint_.toString() + ", phone port " +
           std::to_string(options_.phonePort);
}

int RelayServer::run() {
    for (;;) {
        const TimePoint before = Clock::now();
        pollfd fds[] = {{signals_->fd(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
        const int ready =
            ::poll(fds, std::size(fds), sim::pollTimeoutUntil(dispatcher_.nextExpiry(), before));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            common::logLine(kTag, "poll: %s", std::strerror(errno));
            return kExitFailure;
        }
        const TimePoint now = Clock::now();
        if (fds[0].revents != 0) {
            bool stop = false;
            for (int signo = signals_->take(); signo != 0; signo = signals_->take()) {
                common::logLine(kTag, "%s: stopping", ::strsignal(signo));
                stop = true;
            }
            if (stop) {
                break;
            }
        }
        if (fds[1].revents != 0) {
            readDatagrams(now);
        }
        dispatcher_.expire(now);
    }
    common::logLine(kTag, "stopped");
    return 0;
}

void RelayServer::readDatagrams(TimePoint now) {
    for (;;) {
        std::uint8_t data[kReceiveBuffer];
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        const ssize_t got = ::recvfrom(socket_.get(), data, sizeof data, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&sa), &length);
        if (got < 0) {
            // A module that went away leaves an ICMP error behind on this socket; it
            // belongs to an earlier send and says nothing about the next datagram.
            if (errno == ECONNREFUSED) {
                common::logLine(kTag, "an earlier datagram was refused by its receiver");
                continue;
            }
            if (!wouldBlock(errno)) {
                common::logLine(kTag, "recvfrom: %s", std::strerror(errno));
            }
            return;
        }
        const Ipv4Endpoint from = Ipv4Endpoint::fromSockaddr(sa);
        const auto size = static_cast<std::size_t>(got);
        if (size > sizeof data) {
            common::logLine(kTag, "dropped %zu-byte datagram from %s: too long", size,
                            from.toString().c_str());
            continue;
        }
        trace_.bytes(kTag, "in from", from, data, size);
        for (const auto& datagram : dispatcher_.handle(data, size, from, now)) {
            send(datagram);
        }
    }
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
