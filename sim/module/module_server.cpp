#include "sim/module/module_server.h"

#include "sim/module/module_discovery.h"
#include "sim/support/poll_deadline.h"
#include "sim/support/relay_registration.h"
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include <netinet/tcp.h>

namespace sim::module {

namespace {

constexpr const char* kTag = "module-server";

// Enough for any burst a phone sends; a datagram larger than this is cut and then
// fails to decode, which is what it deserves.
constexpr std::size_t kReadChunk = 2048;

// A peer that stops reading while it keeps sending would make its replies pile up.
// Past this it is cut off, so it cannot eat the module's memory or stall the others.
constexpr std::size_t kMaxQueuedBytesPerClient = 64 * 1024;

// Phones on one module are few; more clients than this are a leak in a test or a flood.
constexpr std::size_t kMaxClients = 32;

// The split fault cuts after "device 50 CE": the phone takes any read with 0xCE in
// byte 2 as a whole reply, so this is the cut that shows its missing reassembly.
constexpr std::size_t kSplitAt = 3;

// Each registration is acknowledged well within one interval; no acknowledgement for
// two intervals means the server is gone or has forgotten us.
constexpr int kMissedAcksBeforeWarning = 2;

// A refused registration usually means the server is still starting (a script started
// both at once): try again soon rather than a whole interval later.
constexpr std::chrono::seconds kRetryAfterRefusal{1};

} // namespace

ModuleServer::ModuleServer(ModuleOptions options)
    : options_(std::move(options)), trace_(options_.verbose), fault_(options_.fault),
      lastDevice_(kDefaultDevice) {}

bool ModuleServer::start(std::string& error) {
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        error = std::string("signal(SIGPIPE): ") + std::strerror(errno);
        return false;
    }
    signals_ = SignalWatch::open({SIGINT, SIGTERM, SIGUSR1, SIGUSR2}, error);
    if (!signals_) {
        return false;
    }
    listener_ = openTcpListener({options_.listenAddress, options_.tcpPort}, tcpEndpoint_, error);
    if (!listener_.valid()) {
        return false;
    }
    discovery_ = openUdpSocket({options_.listenAddress, options_.udpPort}, udpEndpoint_, error);
    if (!discovery_.valid()) {
        return false;
    }
    if (options_.relayServer) {
        relay_ = openConnectedUdpSocket(*options_.relayServer, error);
        if (!relay_.valid()) {
            return false;
        }
    }
    return true;
}

std::string ModuleServer::listeningLine() const {
    std::string line = "ampryx-module-sim: TCP " + tcpEndpoint_.toString() + ", UDP " +
                       udpEndpoint_.toString() + ", MAC " + options_.mac.toString();
    if (options_.relayServer) {
        line += ", relay server " + options_.relayServer->toString();
    }
    if (fault_.mode() != ModuleFault::Mode::None) {
        line += ", fault " + fault_.toString();
    }
    return line;
}

int ModuleServer::run() {
    if (relay_.valid()) {
        sendRegistration(Clock::now());
    }
    std::vector<pollfd> fds;
    while (!stopping_) {
        const TimePoint before = Clock::now();
        fds.clear();
        fds.push_back({signals_->fd(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        fds.push_back({discovery_.get(), POLLIN, 0});
        fds.push_back({relay_.get(), POLLIN, 0}); // poll() skips a negative descriptor
        constexpr std::size_t kFirstClient = 4;
        for (const auto& c : clients_) {
            const short events = c->waitingWritable ? (POLLIN | POLLOUT) : POLLIN;
            fds.push_back({c->fd.get(), events, 0});
        }
        const int ready =
            ::poll(fds.data(), fds.size(), sim::pollTimeoutUntil(nextDeadline(before), before));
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
        if (fds[2].revents != 0) {
            readDiscovery();
        }
        if (fds[3].revents != 0) {
            readRelay(now);
        }
        // Clients accepted above are not in `fds` yet; they are polled next round.
        for (std::size_t i = kFirstClient; i < fds.size(); ++i) {
            Connection& c = *clients_[i - kFirstClient];
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readClient(c, now);
            }
            if ((fds[i].revents & POLLOUT) != 0) {
                c.waitingWritable = false;
            }
        }
        if (channels_.expire(now)) {
            pushStatus(now);
        }
        if (relay_.valid() && nextRegistration_ <= now) {
            sendRegistration(now);
        }
        for (auto& c : clients_) {
            if (!c->closed && !c->waitingWritable) {
                flushClient(*c, now);
            }
        }
        flushRelay(now);
        std::erase_if(clients_, [](const auto& c) { return c->closed; });
    }
    common::logLine(kTag, "stopped");
    return 0;
}

void ModuleServer::handleSignals() {
    for (int signo = signals_->take(); signo != 0; signo = signals_->take()) {
        if (signo == SIGINT || signo == SIGTERM) {
            common::logLine(kTag, "%s: stopping", ::strsignal(signo));
            stopping_ = true;
        } else {
            fault_ = signo == SIGUSR1 ? fault_.next() : fault_.cleared();
            common::logLine(kTag, "fault now %s", fault_.toString().c_str());
        }
    }
}

void ModuleServer::acceptClients() {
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
        if (clients_.size() >= kMaxClients) {
            common::logLine(kTag, "refused %s: already %zu clients", peer.toString().c_str(),
                            clients_.size());
            continue;
        }
        // Replies are a few bytes each; without this the second half of a split reply
        // could wait for the first one's ACK and the fault would not show.
        const int on = 1;
        if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            common::logLine(kTag, "TCP_NODELAY for %s: %s", peer.toString().c_str(),
                            std::strerror(errno));
        }
        common::logLine(kTag, "client %s connected", peer.toString().c_str());
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->peer = peer;
        clients_.push_back(std::move(connection));
    }
}

void ModuleServer::readDiscovery() {
    for (;;) {
        std::uint8_t data[kReadChunk];
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        const ssize_t got = ::recvfrom(discovery_.get(), data, sizeof data, 0,
                                       reinterpret_cast<sockaddr*>(&sa), &length);
        if (got < 0) {
            if (!wouldBlock(errno)) {
                common::logLine(kTag, "recvfrom (discovery): %s", std::strerror(errno));
            }
            return;
        }
        const Ipv4Endpoint from = Ipv4Endpoint::fromSockaddr(sa);
        const auto size = static_cast<std::size_t>(got);
        trace_.bytes(kTag, "UDP in from", from, data, size);
        const auto phone = ModuleDiscovery::parseProbe(data, size);
        if (!phone) {
            common::logLine(kTag, "ignored %zu-byte datagram from %s: no discovery probe", size,
                            from.toString().c_str());
            continue;
        }
        if (trace_.enabled()) {
            common::logLine(kTag, "probe from %s names phone %u.%u.%u.%u", from.toString().c_str(),
                            (*phone)[0], (*phone)[1], (*phone)[2], (*phone)[3]);
        }
        const Ipv4Endpoint to{from.address, options_.replyPort};
        const auto reply = ModuleDiscovery::buildReply(options_.mac);
        const sockaddr_in dest = to.toSockaddr();
        trace_.bytes(kTag, "UDP out to", to, reply.data(), reply.size());
        if (::sendto(discovery_.get(), reply.data(), reply.size(), 0,
                     reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0) {
            common::logLine(kTag, "sendto %s (discovery reply): %s", to.toString().c_str(),
                            std::strerror(errno));
        }
    }
}

void ModuleServer::readRelay(TimePoint now) {
    const Ipv4Endpoint server = *options_.relayServer;
    for (;;) {
        std::uint8_t data[kReadChunk];
        const ssize_t got = ::recv(relay_.get(), data, sizeof data, 0);
        if (got < 0) {
            if (errno == ECONNREFUSED) {
                // Said once per outage: registrations keep going every interval and would
                // repeat it.
                if (!relayRefusing_) {
                    common::logLine(kTag, "relay server %s refuses datagrams (not running?)",
                                    server.toString().c_str());
                }
                relayRefusing_ = true;
                nextRegistration_ = std::min(nextRegistration_, now + kRetryAfterRefusal);
                continue;
            }
            if (!wouldBlock(errno)) {
                common::logLine(kTag, "recv (relay): %s", std::strerror(errno));
            }
            return;
        }
        const auto size = static_cast<std::size_t>(got);
        trace_.bytes(kTag, "relay in from", server, data, size);
        if (const auto acked = RelayRegistration::parseAck(data, size)) {
            if (*acked != options_.mac) {
                common::logLine(kTag, "relay server acknowledged MAC %s, not ours",
                                acked->toString().c_str());
                continue;
            }
            if (!registered_) {
                common::logLine(kTag, "registered with relay server %s as %s",
                                server.toString().c_str(), options_.mac.toString().c_str());
            }
            registered_ = true;
            relayRefusing_ = false;
            lastAck_ = now;
            continue;
        }
        // Each datagram carries whole frames; nothing carries over to the next one.
        ModuleFrameParser parser;
        parser.append(data, size);
        for (const auto& reply : process(parser, "relay", server, now)) {
            queueRelay(reply, now);
        }
        if (parser.buffered() != 0) {
            common::logLine(kTag, "dropped %zu trailing bytes of a relay datagram",
                            parser.buffered());
        }
    }
}

void ModuleServer::readClient(Connection& c, TimePoint now) {
    if (c.closed) {
        return;
    }
    std::uint8_t data[kReadChunk];
    const ssize_t got = ::recv(c.fd.get(), data, sizeof data, 0);
    if (got < 0) {
        if (!wouldBlock(errno)) {
            common::logLine(kTag, "recv from %s: %s; closing", c.peer.toString().c_str(),
                            std::strerror(errno));
            c.closed = true;
        }
        return;
    }
    if (got == 0) {
        common::logLine(kTag, "client %s disconnected", c.peer.toString().c_str());
        c.closed = true;
        return;
    }
    c.parser.append(data, static_cast<std::size_t>(got));
    for (const auto& reply : process(c.parser, "TCP", c.peer, now)) {
        queueTcp(c, reply, now);
    }
}

std::vector<ModuleChannels::StatusReply> ModuleServer::process(ModuleFrameParser& parser,
                                                               const char* route,
                                                               const Ipv4Endpoint& peer,
                                                               TimePoint now) {
    std::vector<ModuleChannels::StatusReply> replies;
    while (auto item = parser.next()) {
        const std::string hex = common::toHex(item->bytes.data(), item->bytes.size());
        switch (item->kind) {
        case ModuleFrameParser::Item::Kind::Request:
            trace_.bytes(kTag, (std::string(route) + " frame from").c_str(), peer,
                         item->bytes.data(), item->bytes.size());
            lastDevice_ = item->request.device;
            replies.push_back(channels_.apply(item->request, now));
            break;
        case ModuleFrameParser::Item::Kind::Rejected:
            common::logLine(kTag, "%s %s: dropped %s (%s)", route, peer.toString().c_str(),
                            hex.c_str(), item->reason.c_str());
            break;
        case ModuleFrameParser::Item::Kind::Skipped:
            common::logLine(kTag, "%s %s: skipped %zu bytes that start no frame: %s", route,
                            peer.toString().c_str(), item->bytes.size(), hex.c_str());
            break;
        }
    }
    return replies;
}

void ModuleServer::queueTcp(Connection& c, const ModuleChannels::StatusReply& reply,
                            TimePoint now) {
    if (c.closed) {
        return;
    }
    const std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
    switch (fault_.mode()) {
    case ModuleFault::Mode::Silent:
        trace_.bytes(kTag, "silent, withheld reply to", c.peer, bytes.data(), bytes.size());
        return;
    case ModuleFault::Mode::None:
        c.out.push_back({now, bytes});
        break;
    case ModuleFault::Mode::Late:
        c.out.push_back({now + fault_.lateDelay(), bytes});
        break;
    case ModuleFault::Mode::Split:
        c.out.push_back({now, {bytes.begin(), bytes.begin() + kSplitAt}});
        c.out.push_back({now + fault_.splitGap(), {bytes.begin() + kSplitAt, bytes.end()}});
        break;
    }
    c.queuedBytes += bytes.size();
    if (c.queuedBytes > kMaxQueuedBytesPerClient) {
        common::logLine(kTag, "client %s reads none of its %zu queued reply bytes; closing",
                        c.peer.toString().c_str(), c.queuedBytes);
        c.closed = true;
    }
}

void ModuleServer::queueRelay(const ModuleChannels::StatusReply& reply, TimePoint now) {
    const std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
    switch (fault_.mode()) {
    case ModuleFault::Mode::Silent:
        trace_.bytes(kTag, "silent, withheld reply to", *options_.relayServer, bytes.data(),
                     bytes.size());
        return;
    case ModuleFault::Mode::Late:
        relayOut_.push_back({now + fault_.lateDelay(), bytes});
        return;
    case ModuleFault::Mode::None:
    case ModuleFault::Mode::Split:
        relayOut_.push_back({now, bytes});
        return;
    }
}

void ModuleServer::flushClient(Connection& c, TimePoint now) {
    while (!c.out.empty() && c.out.front().due <= now) {
        Outgoing& head = c.out.front();
        const ssize_t sent = ::send(c.fd.get(), head.bytes.data() + head.sent,
                                    head.bytes.size() - head.sent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (wouldBlock(errno)) {
                c.waitingWritable = true;
            } else {
                common::logLine(kTag, "send to %s: %s; closing", c.peer.toString().c_str(),
                                std::strerror(errno));
                c.closed = true;
            }
            return;
        }
        trace_.bytes(kTag, "TCP out to", c.peer, head.bytes.data() + head.sent,
                     static_cast<std::size_t>(sent));
        head.sent += static_cast<std::size_t>(sent);
        if (head.sent < head.bytes.size()) {
            c.waitingWritable = true;
            return;
        }
        c.queuedBytes -= std::min(c.queuedBytes, head.bytes.size());
        c.out.pop_front();
    }
}

void ModuleServer::flushRelay(TimePoint now) {
    while (!relayOut_.empty() && relayOut_.front().due <= now) {
        const Outgoing& head = relayOut_.front();
        trace_.bytes(kTag, "relay out to", *options_.relayServer, head.bytes.data(),
                     head.bytes.size());
        // A datagram is sent whole or not at all; a lost one is what UDP allows, so it is
        // logged and not retried.
        if (::send(relay_.get(), head.bytes.data(), head.bytes.size(), MSG_NOSIGNAL) < 0) {
            common::logLine(kTag, "send to relay server %s: %s",
                            options_.relayServer->toString().c_str(), std::strerror(errno));
        }
        relayOut_.pop_front();
    }
}

void ModuleServer::sendRegistration(TimePoint now) {
    const auto interval = options_.registerInterval;
    nextRegistration_ = now + interval;
    if (registered_ && lastAck_ && now - *lastAck_ > kMissedAcksBeforeWarning * interval) {
        common::logLine(kTag, "relay server %s stopped acknowledging; still trying",
                        options_.relayServer->toString().c_str());
        registered_ = false;
    }
    const std::string text = RelayRegistration::buildRegister(options_.mac);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    trace_.bytes(kTag, "relay out to", *options_.relayServer, data, text.size());
    if (::send(relay_.get(), data, text.size(), MSG_NOSIGNAL) < 0) {
        common::logLine(kTag, "registering with %s: %s", options_.relayServer->toString().c_str(),
                        std::strerror(errno));
    }
}

void ModuleServer::pushStatus(TimePoint now) {
    // A pulse ending is the one change nobody asked about at that moment: every screen
    // that follows this module hears of it, over TCP and through the relay server.
    const ModuleChannels::StatusReply reply = channels_.statusReply(lastDevice_);
    common::logLine(kTag, "pulse ended: pushing %s to %zu client(s)%s",
                    common::toHex(reply.data(), reply.size()).c_str(), clients_.size(),
                    relay_.valid() ? " and the relay server" : "");
    for (auto& c : clients_) {
        if (!c->closed) {
            queueTcp(*c, reply, now);
        }
    }
    if (relay_.valid()) {
        queueRelay(reply, now);
    }
}

std::optional<TimePoint> ModuleServer::nextDeadline(TimePoint now) const {
    std::optional<TimePoint> deadline = channels_.nextDeadline();
    if (relay_.valid()) {
        sim::earliest(deadline, nextRegistration_);
    }
    if (!relayOut_.empty()) {
        sim::earliest(deadline, relayOut_.front().due);
    }
    for (const auto& c : clients_) {
        // A reply that is due but waits for the socket to drain is woken by POLLOUT,
        // not by the clock; counting it here would spin.
        if (!c->out.empty() && c->out.front().due > now) {
            sim::earliest(deadline, c->out.front().due);
        }
    }
    return deadline;
}

} // namespace sim::module
