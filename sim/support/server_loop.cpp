#include "sim/support/server_loop.h"

#include "sim/support/option_reader.h"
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

namespace sim {

namespace {

// Far more than one burst of requests, and the most one peer gets read in a round: a
// read that fills it is simply followed by another in the next round, after the others.
constexpr std::size_t kReadChunk = 1024;

// Datagrams taken from one socket in a round, for the same reason.
constexpr int kDatagramsPerRound = 64;

// How long accepting rests after the process ran out of descriptors or memory: long
// enough not to spin on a connection it cannot take, short enough that a client that
// hangs up makes room within a moment.
constexpr std::chrono::milliseconds kAcceptPause{200};

bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

constexpr std::size_t kSignalsSlot = 0;
constexpr std::size_t kListenerSlot = 1;
constexpr std::size_t kFirstWatchedSlot = 2;

} // namespace

void StreamLink::send(std::vector<ReplyPiece> pieces, TimePoint now) {
    if (closed_) {
        return;
    }
    for (auto& piece : pieces) {
        queuedBytes_ += piece.bytes.size();
        out_.push_back({now + piece.delay, std::move(piece.bytes)});
    }
    if (queuedBytes_ <= maxQueuedBytes_) {
        return;
    }
    if (serial_) {
        common::logLine(tag_, "nobody reads %s: dropped %zu bytes of replies", label_.c_str(),
                        queuedBytes_);
        out_.clear();
        queuedBytes_ = 0;
        waitingWritable_ = false;
    } else {
        common::logLine(tag_, "%s reads no replies; closing it", label_.c_str());
        closed_ = true;
    }
}

ServerLoop::ServerLoop(const char* tag, LoopService& service, Limits limits, HexTrace trace)
    : tag_(tag), service_(service), limits_(limits), trace_(trace) {}

bool ServerLoop::start(std::initializer_list<int> serviceSignals, std::string& error) {
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        error = std::string("signal(SIGPIPE): ") + std::strerror(errno);
        return false;
    }
    std::vector<int> signals = {SIGINT, SIGTERM};
    signals.insert(signals.end(), serviceSignals.begin(), serviceSignals.end());
    signals_ = SignalWatch::open(signals, error);
    return signals_.has_value();
}

bool ServerLoop::listen(const Ipv4Endpoint& at, Ipv4Endpoint& bound, std::string& error) {
    listener_ = openTcpListener(at, bound, error);
    return listener_.valid();
}

void ServerLoop::addSerialLine(int fd, const std::string& path) {
    addLink(UniqueFd(), fd, "serial " + path, true);
}

void ServerLoop::watch(int fd, std::function<bool(TimePoint)> readOne) {
    watched_.push_back({fd, std::move(readOne)});
}

void ServerLoop::forEachLink(const std::function<void(StreamLink&)>& visit) {
    for (auto& link : links_) {
        if (!link->closed_) {
            visit(*link);
        }
    }
}

std::size_t ServerLoop::clientCount() const {
    return static_cast<std::size_t>(std::count_if(
        links_.begin(), links_.end(), [](const auto& l) { return !l->serial_ && !l->closed_; }));
}

int ServerLoop::run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        const TimePoint before = Clock::now();
        fds.clear();
        fds.push_back({signals_->fd(), POLLIN, 0});
        if (acceptPausedUntil_ && before >= *acceptPausedUntil_) {
            acceptPausedUntil_.reset();
        }
        // poll() skips a negative descriptor.
        fds.push_back({acceptPausedUntil_ ? -1 : listener_.get(), POLLIN, 0});
        for (const auto& w : watched_) {
            fds.push_back({w.fd, POLLIN, 0});
        }
        const std::size_t firstLink = fds.size();
        for (const auto& link : links_) {
            const short events = link->waitingWritable_ ? (POLLIN | POLLOUT) : POLLIN;
            fds.push_back({link->fd_, events, 0});
        }
        const int ready =
            ::poll(fds.data(), fds.size(), pollTimeoutUntil(nextDeadline(before), before));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            common::logLine(tag_, "poll: %s", std::strerror(errno));
            return kExitFailure;
        }
        const TimePoint now = Clock::now();
        // Signals first: a fault switched just before a request arrives applies to it.
        if (fds[kSignalsSlot].revents != 0) {
            handleSignals();
            if (stopping_) {
                break;
            }
        }
        service_.tick(now);
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            if (fds[kFirstWatchedSlot + i].revents != 0) {
                readWatched(watched_[i], now);
            }
        }
        for (std::size_t i = firstLink; i < fds.size(); ++i) {
            StreamLink& link = *links_[i - firstLink];
            if ((fds[i].revents & POLLOUT) != 0) {
                link.waitingWritable_ = false;
            }
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readLink(link, now);
            }
        }
        // Accepting after the reads: the clients that hung up meanwhile have left by now.
        eraseClosed();
        if (fds[kListenerSlot].revents != 0) {
            acceptClients(now);
        }
        for (auto& link : links_) {
            if (!link->closed_) {
                link->session_->idle(*link, now);
            }
            if (!link->closed_ && !link->waitingWritable_) {
                flush(*link, now);
            }
        }
        eraseClosed();
        if (!listener_.valid() && watched_.empty() && links_.empty()) {
            common::logLine(tag_, "no link left to serve");
            return kExitFailure;
        }
    }
    common::logLine(tag_, "stopped");
    return 0;
}

void ServerLoop::handleSignals() {
    for (int signo = signals_->take(); signo != 0; signo = signals_->take()) {
        if (signo == SIGINT || signo == SIGTERM) {
            common::logLine(tag_, "%s: stopping", ::strsignal(signo));
            stopping_ = true;
        } else {
            service_.signal(signo);
        }
    }
}

void ServerLoop::addLink(UniqueFd owned, int fd, std::string label, bool serial) {
    std::unique_ptr<StreamLink> link(new StreamLink(tag_, std::move(owned), fd, std::move(label),
                                                    serial, limits_.maxQueuedBytes));
    link->session_ = service_.openSession(*link);
    links_.push_back(std::move(link));
}

void ServerLoop::acceptClients(TimePoint now) {
    for (;;) {
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (outOfResources(errno)) {
                common::logLine(tag_, "accept: %s; new clients wait %lld ms", std::strerror(errno),
                                static_cast<long long>(kAcceptPause.count()));
                acceptPausedUntil_ = now + kAcceptPause;
            } else if (!wouldBlock(errno)) {
                common::logLine(tag_, "accept: %s", std::strerror(errno));
            }
            return;
        }
        const Ipv4Endpoint peer = Ipv4Endpoint::fromSockaddr(sa);
        if (clientCount() >= limits_.maxClients) {
            readHungUpClients(now);
        }
        if (clientCount() >= limits_.maxClients) {
            common::logLine(tag_, "refused %s: already %zu clients", peer.toString().c_str(),
                            clientCount());
            continue;
        }
        // Replies are a few bytes each; without this the second part of a split reply
        // could wait for the first one's ACK, and the fault would not show.
        const int on = 1;
        if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            common::logLine(tag_, "TCP_NODELAY for %s: %s", peer.toString().c_str(),
                            std::strerror(errno));
        }
        const int raw = fd.get();
        const std::string label = "TCP " + peer.toString();
        common::logLine(tag_, "%s connected", label.c_str());
        addLink(std::move(fd), raw, label, false);
    }
}

void ServerLoop::readHungUpClients(TimePoint now) {
    // A client may have hung up since this round's poll(); it must not keep a newcomer
    // out. What it sent before its hang-up is read (and carried out) as usual.
    std::vector<pollfd> fds;
    std::vector<StreamLink*> clients;
    for (auto& link : links_) {
        if (!link->serial_ && !link->closed_) {
            fds.push_back({link->fd_, POLLRDHUP, 0});
            clients.push_back(link.get());
        }
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            readLink(*clients[i], now);
        }
    }
    eraseClosed();
}

void ServerLoop::readWatched(Watched& watched, TimePoint now) {
    for (int n = 0; n < kDatagramsPerRound; ++n) {
        if (!watched.readOne(now)) {
            return;
        }
    }
}

void ServerLoop::readLink(StreamLink& link, TimePoint now) {
    if (link.closed_) {
        return;
    }
    std::uint8_t data[kReadChunk];
    const ssize_t got = ::read(link.fd_, data, sizeof data);
    if (got > 0) {
        link.session_->received(link, data, static_cast<std::size_t>(got), now);
        return;
    }
    if (got < 0 && wouldBlock(errno)) {
        return;
    }
    // A TCP client that hung up or broke; or a serial device that went away (a pty never
    // does: the simulator holds its other end). Either way nothing more comes from it.
    if (got == 0) {
        common::logLine(tag_, "%s closed", link.label_.c_str());
    } else {
        common::logLine(tag_, "reading %s: %s; closing it", link.label_.c_str(),
                        std::strerror(errno));
    }
    link.closed_ = true;
}

void ServerLoop::flush(StreamLink& link, TimePoint now) {
    // In order, and a piece waits for the ones queued before it: one wire, one stream.
    while (!link.out_.empty() && link.out_.front().due <= now) {
        StreamLink::Outgoing& head = link.out_.front();
        const std::uint8_t* from = head.bytes.data() + head.sent;
        const std::size_t left = head.bytes.size() - head.sent;
        const ssize_t sent = link.serial_ ? ::write(link.fd_, from, left)
                                          : ::send(link.fd_, from, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (wouldBlock(errno)) {
                link.waitingWritable_ = true;
            } else {
                common::logLine(tag_, "writing to %s: %s; closing it", link.label_.c_str(),
                                std::strerror(errno));
                link.closed_ = true;
            }
            return;
        }
        trace_.bytes(tag_, "out " + link.label_, from, static_cast<std::size_t>(sent));
        head.sent += static_cast<std::size_t>(sent);
        if (head.sent < head.bytes.size()) {
            link.waitingWritable_ = true;
            return;
        }
        link.queuedBytes_ -= std::min(link.queuedBytes_, head.bytes.size());
        link.out_.pop_front();
    }
}

void ServerLoop::eraseClosed() {
    std::erase_if(links_, [](const auto& link) { return link->closed_; });
}

std::optional<TimePoint> ServerLoop::nextDeadline(TimePoint now) const {
    std::optional<TimePoint> deadline = service_.nextDeadline();
    earliest(deadline, acceptPausedUntil_);
    for (const auto& link : links_) {
        earliest(deadline, link->session_->deadline());
        // A piece that is due but waits for the link to drain is woken by POLLOUT, not by
        // the clock; counting it here would spin.
        if (!link->out_.empty() && link->out_.front().due > now) {
            earliest(deadline, link->out_.front().due);
        }
    }
    return deadline;
}

} // namespace sim
