/*
 * Creates the simulators' IPv4 sockets. Each is made non-blocking and close-on-exec at creation,
 * then bound or connected, and a listener also listens. Sockets bound to an address have that
 * address read back, so port 0 turns into the real port. Every failing step returns an invalid
 * UniqueFd and sets `error`, except SO_REUSEADDR, whose failure is only logged. A socket already
 * opened closes when its UniqueFd is dropped.
 */
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <utility>

namespace sim {

namespace {

constexpr const char* kTag = "socket-ops";
// Connections the kernel completes and holds before accept() takes them; beyond that, new ones
// wait or are refused.
constexpr int kListenBacklog = 16;

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
std::string failure(const char* call, const Ipv4Endpoint& where) {
    return std::string(call) + " " + where.toString() + ": " + std::strerror(errno);
}

UniqueFd newSocket(int type, const Ipv4Endpoint& where, std::string& error) {
    // The flags go in the type argument, so the socket never exists in blocking mode.
    UniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = failure("socket", where);
    }
    return fd;
}

bool bindTo(int fd, const Ipv4Endpoint& where, std::string& error) {
    const sockaddr_in sa = where.toSockaddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = failure("bind", where);
        return false;
    }
    return true;
}

// The socket itself when its bound address reads back, else none.
UniqueFd readBackBound(UniqueFd fd, Ipv4Endpoint& bound, std::string& error) {
    const auto local = localEndpoint(fd.get());
    if (!local) {
        error = "cannot read back the bound port";
        return UniqueFd();
    }
    bound = *local;
    return fd;
}

} // namespace

UniqueFd openUdpSocket(const Ipv4Endpoint& where, Ipv4Endpoint& bound, std::string& error) {
    UniqueFd fd = newSocket(SOCK_DGRAM, where, error);
    if (!fd.valid() || !bindTo(fd.get(), where, error)) {
        return UniqueFd();
    }
    return readBackBound(std::move(fd), bound, error);
}

UniqueFd openTcpListener(const Ipv4Endpoint& where, Ipv4Endpoint& bound, std::string& error) {
    UniqueFd fd = newSocket(SOCK_STREAM, where, error);
    if (!fd.valid()) {
        return UniqueFd();
    }
    // A restarted simulator must get its port back while the last run's connections sit
    // in TIME_WAIT; on Linux this still refuses a port that another socket listens on.
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        common::logLine(kTag, "SO_REUSEADDR on %s: %s", where.toString().c_str(),
                        std::strerror(errno));
    }
    if (!bindTo(fd.get(), where, error)) {
        return UniqueFd();
    }
    if (::listen(fd.get(), kListenBacklog) != 0) {
        error = failure("listen", where);
        return UniqueFd();
    }
    return readBackBound(std::move(fd), bound, error);
}

// No bind here: connect() picks the local address and an ephemeral port.
UniqueFd openConnectedUdpSocket(const Ipv4Endpoint& peer, std::string& error) {
    UniqueFd fd = newSocket(SOCK_DGRAM, peer, error);
    if (!fd.valid()) {
        return UniqueFd();
    }
    const sockaddr_in sa = peer.toSockaddr();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = failure("connect", peer);
        return UniqueFd();
    }
    return fd;
}

std::optional<Ipv4Endpoint> localEndpoint(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        common::logLine(kTag, "getsockname(%d): %s", fd, std::strerror(errno));
        return std::nullopt;
    }
    return Ipv4Endpoint::fromSockaddr(sa);
}

// EINTR counts too, so an interrupted call is tried again in a later round rather than treated as
// a failure.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace sim
