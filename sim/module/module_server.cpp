#include "sim/module/module_server.h"

#include "sim/module/module_discovery.h"
#include "sim/support/poll_deadline.h"
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>

namespace sim::module {

namespace {

constexpr const char* kTag = "module-server";

// Enough for any probe; a datagram larger than this is cut and then fails to decode,
// which is what it deserves.
constexpr std::size_t kDatagramBuffer = 2048;

// Phones on one module are few; more clients than this are a leak in a test or a flood.
constexpr std::size_t kMaxClients = 32;

} // namespace

// One phone's TCP connection: its parser and what it has dropped lately.
class ModuleServer::Session : public LinkSession {
public:
    Session(ModuleServer& server, std::string label) : server_(server), label_(std::move(label)) {}

    void received(StreamLink& link, const std::uint8_t* data, std::size_t length,
                  TimePoint now) override {
        parser_.append(data, length);
        // A link that was cut off carries out nothing more of what it sent.
        while (!link.closed()) {
            const auto item = parser_.next();
            if (!item) {
                return;
            }
            if (const auto reply = server_.carryOut(*item, label_, drops_, now)) {
                link.send(server_.shaped(*reply, ModuleFault::Route::Tcp, label_), now);
            }
        }
    }

private:
    ModuleServer& server_;
    std::string label_;
    ModuleFrameParser parser_;
    LogThrottle drops_;
};

ModuleServer::ModuleServer(ModuleOptions options)
    : options_(std::move(options)), trace_(options_.verbose), fault_(options_.fault),
      lastDevice_(kDefaultDevice), loop_(kTag, *this, {kMaxClients}, trace_) {}

bool ModuleServer::start(std::string& error) {
    if (!loop_.start({SIGUSR1, SIGUSR2}, error) ||
        !loop_.listen({options_.listenAddress, options_.tcpPort}, tcpEndpoint_, error)) {
        return false;
    }
    discovery_ = openUdpSocket({options_.listenAddress, options_.udpPort}, udpEndpoint_, error);
    if (!discovery_.valid()) {
        return false;
    }
    loop_.watch(discovery_.get(), [this](TimePoint) { return readDiscovery(); });
    if (options_.relayServer) {
        relay_.emplace(*options_.relayServer, options_.mac, options_.registerInterval, trace_,
                       [this](const std::uint8_t* data, std::size_t length, TimePoint now) {
                           relayFrames(data, length, now);
                       });
        if (!relay_->open(error)) {
            return false;
        }
        loop_.watch(relay_->fd(), [this](TimePoint now) { return relay_->readOne(now); });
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

std::unique_ptr<LinkSession> ModuleServer::openSession(StreamLink& link) {
    return std::make_unique<Session>(*this, link.label());
}

void ModuleServer::signal(int signo) {
    fault_ = signo == SIGUSR1 ? fault_.next() : fault_.cleared();
    common::logLine(kTag, "fault now %s", fault_.toString().c_str());
}

void ModuleServer::tick(TimePoint now) {
    if (channels_.expire(now)) {
        pushStatus(now);
    }
    if (relay_) {
        relay_->tick(now);
    }
}

std::optional<TimePoint> ModuleServer::nextDeadline() const {
    std::optional<TimePoint> deadline = channels_.nextDeadline();
    if (relay_) {
        earliest(deadline, relay_->nextDeadline());
    }
    return deadline;
}

std::optional<ModuleChannels::StatusReply>
ModuleServer::carryOut(const ModuleFrameParser::Item& item, const std::string& from,
                       LogThrottle& drops, TimePoint now) {
    if (item.kind == ModuleFrameParser::Item::Kind::Request) {
        trace_.bytes(kTag, "frame from " + from, item.bytes.data(), item.bytes.size());
        lastDevice_ = item.request.device;
        return channels_.apply(item.request, now);
    }
    if (!drops.admit(now)) {
        return std::nullopt;
    }
    const std::string hex = hexPreview(item.bytes.data(), item.bytes.size(), kDroppedBytesShown);
    const std::string heldBack = drops.takeHeldBackNote();
    if (item.kind == ModuleFrameParser::Item::Kind::Rejected) {
        common::logLine(kTag, "%s: dropped %s (%s)%s", from.c_str(), hex.c_str(),
                        item.reason.c_str(), heldBack.c_str());
    } else {
        common::logLine(kTag, "%s: skipped %zu bytes that start no frame: %s%s", from.c_str(),
                        item.bytes.size(), hex.c_str(), heldBack.c_str());
    }
    return std::nullopt;
}

std::vector<ReplyPiece> ModuleServer::shaped(const ModuleChannels::StatusReply& reply,
                                             ModuleFault::Route route,
                                             const std::string& to) const {
    std::vector<ReplyPiece> pieces = fault_.shape({reply.begin(), reply.end()}, route);
    if (pieces.empty()) {
        trace_.bytes(kTag, "silent, withheld reply to " + to, reply.data(), reply.size());
    }
    return pieces;
}

bool ModuleServer::readDiscovery() {
    std::uint8_t data[kDatagramBuffer];
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t got = ::recvfrom(discovery_.get(), data, sizeof data, 0,
                                   reinterpret_cast<sockaddr*>(&sa), &length);
    if (got < 0) {
        if (!wouldBlock(errno)) {
            common::logLine(kTag, "recvfrom (discovery): %s", std::strerror(errno));
        }
        return false;
    }
    const Ipv4Endpoint from = Ipv4Endpoint::fromSockaddr(sa);
    const auto size = static_cast<std::size_t>(got);
    trace_.bytes(kTag, "UDP in from", from, data, size);
    const auto phone = ModuleDiscovery::parseProbe(data, size);
    if (!phone) {
        if (discoveryJunk_.admit(Clock::now())) {
            common::logLine(kTag, "ignored %zu-byte datagram from %s: no discovery probe%s", size,
                            from.toString().c_str(), discoveryJunk_.takeHeldBackNote().c_str());
        }
        return true;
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
    return true;
}

void ModuleServer::relayFrames(const std::uint8_t* data, std::size_t length, TimePoint now) {
    const std::string from = "relay " + relay_->server().toString();
    // Each datagram carries whole frames; nothing carries over to the next one.
    ModuleFrameParser parser;
    parser.append(data, length);
    while (const auto item = parser.next()) {
        if (const auto reply = carryOut(*item, from, relayDrops_, now)) {
            relay_->send(shaped(*reply, ModuleFault::Route::Relay, from), now);
        }
    }
    if (parser.buffered() != 0) {
        common::logLine(kTag, "dropped %zu trailing bytes of a relay datagram", parser.buffered());
    }
}

void ModuleServer::pushStatus(TimePoint now) {
    // A pulse ending is the one change nobody asked about at that moment: every screen
    // that follows this module hears of it, over TCP and through the relay server.
    const ModuleChannels::StatusReply reply = channels_.statusReply(lastDevice_);
    common::logLine(kTag, "pulse ended: pushing %s to %zu client(s)%s",
                    common::toHex(reply.data(), reply.size()).c_str(), loop_.clientCount(),
                    relay_ ? " and the relay server" : "");
    loop_.forEachLink([&](StreamLink& link) {
        link.send(shaped(reply, ModuleFault::Route::Tcp, link.label()), now);
    });
    if (relay_) {
        relay_->send(shaped(reply, ModuleFault::Route::Relay, relay_->server().toString()), now);
    }
}

} // namespace sim::module
