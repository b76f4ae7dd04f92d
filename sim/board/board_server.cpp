#include "sim/board/board_server.h"

#include "sim/support/poll_deadline.h"
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/tcp.h>

namespace sim::board {

namespace {

constexpr const char* kTag = "board-server";

// Far more than one burst of requests; a read that fills it is simply followed by another.
constexpr std::size_t kReadChunk = 1024;

// A peer that sends but never reads would make its replies pile up. Past this a TCP
// client is cut off; on a serial line, which cannot be cut, the waiting replies go.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

// One tool talks to a board; a handful of clients allows a second tool or a test probe.
// More than this is a leak in a test or a flood.
constexpr std::size_t kMaxClients = 16;

} // namespace

BoardServer::BoardServer(BoardOptions options)
    : options_(std::move(options)), board_(options_.board) {
    board_.setFault(options_.fault);
}

bool BoardServer::start(std::string& error) {
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        error = std::string("signal(SIGPIPE): ") + std::strerror(errno);
        return false;
    }
    signals_ = SignalWatch::open({SIGINT, SIGTERM, SIGUSR1, SIGUSR2}, error);
    if (!signals_) {
        return false;
    }
    if (options_.tcp) {
        listener_ =
            openTcpListener({options_.listenAddress, options_.tcpPort}, tcpEndpoint_, error);
        if (!listener_.valid()) {
            return false;
        }
    }
    if (options_.pty) {
        auto port = BoardSerialPort::openPty(error);
        if (!port) {
            return false;
        }
        ports_.push_back(std::move(*port));
    }
    if (options_.serialDevice) {
        auto port = BoardSerialPort::openDevice(*options_.serialDevice, error);
        if (!port) {
            return false;
        }
        ports_.push_back(std::move(*port));
    }
    for (const auto& port : ports_) {
        auto link = std::make_unique<Link>();
        link->fd = port.fd();
        link->label = "serial " + port.path();
        link->serial = true;
        links_.push_back(std::move(link));
    }
    return true;
}

std::string BoardServer::listeningLine() const {
    std::vector<std::string> parts;
    if (listener_.valid()) {
        parts.push_back("TCP " + tcpEndpoint_.toString());
    }
    for (const auto& port : ports_) {
        parts.push_back("serial " + port.path());
    }
    parts.push_back("slave " + std::to_string(options_.board.address));
    if (board_.fault().mode() != BoardFault::Mode::None) {
        parts.push_back("fault " + board_.fault().toString());
    }
    std::string line = "zelkor-board-sim:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? " " : ", ") + parts[i];
    }
    return line;
}

int BoardServer::run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        const TimePoint before = Clock::now();
        fds.clear();
        fds.push_back({signals_->fd(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0}); // poll() skips a negative descriptor
        constexpr std::size_t kFirstLink = 2;
        for (const auto& link : links_) {
            const short events = link->waitingWritable ? (POLLIN | POLLOUT) : POLLIN;
            fds.push_back({link->fd, events, 0});
        }
        const int ready =
            ::poll(fds.data(), fds.size(), pollTimeoutUntil(nextDeadline(before), before));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            common::logLine(kTag, "poll: %s", std::strerror(errno));
            return kExitFailure;
        }
        const TimePoint now = Clock::now();
        // Signals first: a fault switched just before a request arrives applies to it.
        if (fds[0].revents != 0) {
            handleSignals();
        }
        if (fds[1].revents != 0) {
            acceptClients();
        }
        // Links accepted above are not in `fds` yet; they are polled next round.
        for (std::size_t i = kFirstLink; i < fds.size(); ++i) {
            Link& link = *links_[i - kFirstLink];
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readLink(link, now);
            }
            if ((fds[i].revents & POLLOUT) != 0) {
                link.waitingWritable = false;
            }
        }
        if (board_.outputs().expire(now)) {
            common::logLine(kTag, "pulse ended: outputs now %04X", board_.outputs().word());
        }
        for (auto& link : links_) {
            // Also for links that sent nothing: silence may have ended a cut frame.
            process(*link, now);
            if (!link->closed && !link->waitingWritable) {
                flush(*link, now);
            }
        }
        std::erase_if(links_, [](const auto& link) { return link->closed; });
        if (!listener_.valid() && links_.empty()) {
            common::logLine(kTag, "no link left to serve");
            return kExitFailure;
        }
    }
    common::logLine(kTag, "stopped");
    return 0;
}

void BoardServer::handleSignals() {
    for (int signo = signals_->take(); signo != 0; signo = signals_->take()) {
        if (signo == SIGINT || signo == SIGTERM) {
            common::logLine(kTag, "%s: stopping", ::strsignal(signo));
            stopping_ = true;
        } else {
            const BoardFault& fault = board_.fault();
            board_.setFault(signo == SIGUSR1 ? fault.next() : fault.cleared());
            common::logLine(kTag, "fault now %s", board_.fault().toString().c_str());
        }
    }
}

void BoardServer::acceptClients() {
    for (;;) {
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (!wouldBlock(errno)) {
                common::logLine(kTag, "accept: %s", std::strerror(errno));
            }
            return;
        }
        const Ipv4Endpoint peer = Ipv4Endpoint::fromSockaddr(sa);
        const auto clients = static_cast<std::size_t>(
            std::count_if(links_.begin(), links_.end(), [](const auto& l) { return !l->serial; }));
        if (clients >= kMaxClients) {
            common::logLine(kTag, "refused %s: already %zu clients", peer.toString().c_str(),
                            clients);
            continue;
        }
        // Replies are a few bytes each; without this the second part of a split reply
        // could wait for the first one's ACK, and the fault would not show.
        const int on = 1;
        if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            common::logLine(kTag, "TCP_NODELAY for %s: %s", peer.toString().c_str(),
                            std::strerror(errno));
        }
        auto link = std::make_unique<Link>();
        link->label = "TCP " + peer.toString();
        link->fd = fd.get();
        link->owned = std::move(fd);
        common::logLine(kTag, "%s connected", link->label.c_str());
        links_.push_back(std::move(link));
    }
}

void BoardServer::readLink(Link& link, TimePoint now) {
    if (link.closed) {
        return;
    }
    for (;;) {
        std::uint8_t data[kReadChunk];
        const ssize_t got = ::read(link.fd, data, sizeof data);
        if (got > 0) {
            link.parser.append(data, static_cast<std::size_t>(got), now);
            continue;
        }
        if (got < 0 && wouldBlock(errno)) {
            return;
        }
        // A TCP client that hung up or broke; or a serial device that went away (a pty
        // never does: we hold its other end). Either way nothing more comes from it.
        if (got == 0) {
            common::logLine(kTag, "%s closed", link.label.c_str());
        } else {
            common::logLine(kTag, "reading %s: %s; closing it", link.label.c_str(),
                            std::strerror(errno));
        }
        link.closed = true;
        return;
    }
}

void BoardServer::process(Link& link, TimePoint now) {
    if (link.closed) {
        return;
    }
    while (auto item = link.parser.next(now)) {
        const std::string hex = common::toHex(item->bytes.data(), item->bytes.size());
        if (item->kind == BoardFrameParser::Item::Kind::Skipped) {
            common::logLine(kTag, "dropped %zu byte(s) from %s (%s): %s", item->bytes.size(),
                            link.label.c_str(), item->reason.c_str(), hex.c_str());
            continue;
        }
        if (options_.verbose) {
            common::logLine(kTag, "in  %s: %s", link.label.c_str(), hex.c_str());
        }
        std::vector<BoardFault::Piece> pieces = board_.handle(*item, now);
        if (pieces.empty() && options_.verbose &&
            board_.fault().mode() == BoardFault::Mode::Silent) {
            common::logLine(kTag, "silent: no reply on %s", link.label.c_str());
        }
        queue(link, std::move(pieces), now);
    }
}

void BoardServer::queue(Link& link, std::vector<BoardFault::Piece> pieces, TimePoint now) {
    for (auto& piece : pieces) {
        link.queuedBytes += piece.bytes.size();
        link.out.push_back({now + piece.delay, std::move(piece.bytes)});
    }
    if (link.queuedBytes <= kMaxQueuedBytes) {
        return;
    }
    if (link.serial) {
        common::logLine(kTag, "nobody reads %s: dropped %zu bytes of replies", link.label.c_str(),
                        link.queuedBytes);
        link.out.clear();
        link.queuedBytes = 0;
        link.waitingWritable = false;
    } else {
        common::logLine(kTag, "%s reads no replies; closing it", link.label.c_str());
        link.closed = true;
    }
}

void BoardServer::flush(Link& link, TimePoint now) {
    // In order, and a piece waits for the ones queued before it: one wire, one stream.
    while (!link.out.empty() && link.out.front().due <= now) {
        Outgoing& head = link.out.front();
        const std::size_t left = head.bytes.size() - head.sent;
        const ssize_t sent =
            link.serial ? ::write(link.fd, head.bytes.data() + head.sent, left)
                        : ::send(link.fd, head.bytes.data() + head.sent, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (wouldBlock(errno)) {
                link.waitingWritable = true;
            } else {
                common::logLine(kTag, "writing to %s: %s; closing it", link.label.c_str(),
                                std::strerror(errno));
                link.closed = true;
            }
            return;
        }
        if (options_.verbose) {
            common::logLine(
                kTag, "out %s: %s", link.label.c_str(),
                common::toHex(head.bytes.data() + head.sent, static_cast<std::size_t>(sent))
                    .c_str());
        }
        head.sent += static_cast<std::size_t>(sent);
        if (head.sent < head.bytes.size()) {
            link.waitingWritable = true;
            return;
        }
        link.queuedBytes -= std::min(link.queuedBytes, head.bytes.size());
        link.out.pop_front();
    }
}

std::optional<TimePoint> BoardServer::nextDeadline(TimePoint now) const {
    std::optional<TimePoint> deadline = board_.outputs().nextDeadline();
    for (const auto& link : links_) {
        sim::earliest(deadline, link->parser.silenceDeadline());
        // A piece that is due but waits for the link to drain is woken by POLLOUT, not
        // by the clock; counting it here would spin.
        if (!link->out.empty() && link->out.front().due > now) {
            sim::earliest(deadline, link->out.front().due);
        }
    }
    return deadline;
}

} // namespace sim::board
