/*
 * Runs the module simulator's event loop. It serves the TCP command port through one Session per
 * phone, the UDP discovery port, and, when the options ask for them, the one-key port with its
 * reporter socket, the soft-AP read port and the relay route. Frames from TCP and from the relay
 * both go through carryOut into the shared channels_ state, and fault_ shapes each reply. tick
 * drives the time-based work: pushing status when a pulse expires, relay registrations, the
 * delayed one-key acknowledgement and the reports after it. start opens every socket and must
 * succeed before the loop runs.
 */
#include "sim/module/module_server.h"

#include "sim/module/module_discovery.h"
#include "sim/support/poll_deadline.h"
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <algorithm>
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

// Once set up, the module announces itself to the phone that set it up for a while, so
// that a phone still on its set-up screen hears where it went.
constexpr std::chrono::seconds kReportInterval{1};
// With one report per kReportInterval, the reports go out at 0, 1, … 9 seconds after the
// acknowledgement.
constexpr int kReportCount = 10;

} // namespace

// One phone's TCP connection: its parser and what it has dropped lately.
class ModuleServer::Session : public LinkSession {
public:
    // Keeps its own parser, so a frame split across TCP reads is finished on a later read, unlike
    // relay datagrams.
    Session(ModuleServer& server, std::string label) : server_(server), label_(std::move(label)) {}

    void received(StreamLink& link, const std::uint8_t* data, std::size_t length,
                  TimePoint now) override {
        // Bytes that do not yet make a whole frame stay buffered for the next read.
        parser_.append(data, length);
        // A link that was cut off carries out nothing more of what it sent.
        while (!link.closed()) {
            const auto item = parser_.next();
            if (!item) {
                return;
            }
            // Each session has its own throttle, so one noisy phone cannot hide another phone's
            // drops.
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

// fault_ is a working copy of the configured fault, so signals can change it while options_ keeps
// the start-up value.
ModuleServer::ModuleServer(ModuleOptions options)
    : options_(std::move(options)), trace_(options_.verbose), fault_(options_.fault),
      lastDevice_(kDefaultDevice), loop_(kTag, *this, {kMaxClients}, trace_) {}

// Every socket that fails returns false with the reason in error, and start goes no further.
bool ModuleServer::start(std::string& error) {
    if (!loop_.start({SIGUSR1, SIGUSR2}, error) ||
        !loop_.listen({options_.listenAddress, options_.tcpPort}, tcpEndpoint_, error)) {
        return false;
    }
    discovery_ = openUdpSocket({options_.listenAddress, options_.udpPort}, udpEndpoint_, error);
    if (!discovery_.valid()) {
        return false;
    }
    // Each watcher reads one datagram per call and returns false once none is waiting.
    loop_.watch(discovery_.get(), [this](TimePoint) { return readDiscovery(); });
    if (options_.oneKeyPort) {
        oneKey_ =
            openUdpSocket({options_.listenAddress, *options_.oneKeyPort}, oneKeyEndpoint_, error);
        if (!oneKey_.valid()) {
            return false;
        }
        loop_.watch(oneKey_.get(), [this](TimePoint now) { return readOneKey(now); });
        // Port 0 lets the kernel choose a port. The address this socket gets is what the one-key
        // acknowledgement reports and where the reports come from.
        reporter_ = openUdpSocket({options_.joinedAddress.value_or(options_.listenAddress), 0},
                                  reporterEndpoint_, error);
        if (!reporter_.valid()) {
            return false;
        }
    }
    if (options_.softAp) {
        readProbe_ = openUdpSocket({options_.listenAddress, options_.readProbePort},
                                   readProbeEndpoint_, error);
        if (!readProbe_.valid()) {
            return false;
        }
        loop_.watch(readProbe_.get(), [this](TimePoint) { return readReadProbe(); });
    }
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
    if (oneKey_.valid()) {
        line += ", one-key UDP " + oneKeyEndpoint_.toString() + " reporting from " +
                reporterEndpoint_.addressString();
        if (options_.provisioningFault.mode() != ProvisioningFault::Mode::None) {
            line += ", provision fault " + options_.provisioningFault.toString();
        }
    }
    if (readProbe_.valid()) {
        line += ", soft-AP read UDP " + readProbeEndpoint_.toString();
    }
    return line;
}

std::unique_ptr<LinkSession> ModuleServer::openSession(StreamLink& link) {
    return std::make_unique<Session>(*this, link.label());
}

void ModuleServer::signal(int signo) {
    // SIGUSR1 steps to the next fault, and SIGUSR2, the only other signal registered, clears it.
    fault_ = signo == SIGUSR1 ? fault_.next() : fault_.cleared();
    common::logLine(kTag, "fault now %s", fault_.toString().c_str());
}

void ModuleServer::tick(TimePoint now) {
    // An expired pulse changes the channels without any request, so every listener is told.
    if (channels_.expire(now)) {
        pushStatus(now);
    }
    if (relay_) {
        relay_->tick(now);
    }
    if (pendingAck_ && pendingAck_->due <= now) {
        // Moved out and reset before sending, so that nothing below sees a pending
        // acknowledgement.
        const PendingAck ack = std::move(*pendingAck_);
        pendingAck_.reset();
        sendDatagram(oneKey_.get(), ack.to, ack.bytes.data(), ack.bytes.size(),
                     "one-key acknowledgement");
        if (options_.provisioningFault.reportsAfterAck()) {
            reportTo_ = ack.phone;
            reportsLeft_ = kReportCount;
            // Set to now, so the first report goes out further down in this same tick.
            nextReport_ = now;
        }
    }
    if (nextReport_ && *nextReport_ <= now) {
        report(now);
    }
}

std::optional<TimePoint> ModuleServer::nextDeadline() const {
    // Takes the earliest of pulse expiry, relay work, the pending acknowledgement and the next
    // report; it is empty when none of these is waiting.
    std::optional<TimePoint> deadline = channels_.nextDeadline();
    if (relay_) {
        earliest(deadline, relay_->nextDeadline());
    }
    if (pendingAck_) {
        earliest(deadline, pendingAck_->due);
    }
    earliest(deadline, nextReport_);
    return deadline;
}

std::optional<ModuleChannels::StatusReply>
ModuleServer::carryOut(const ModuleFrameParser::Item& item, const std::string& from,
                       LogThrottle& drops, TimePoint now) {
    if (item.kind == ModuleFrameParser::Item::Kind::Request) {
        trace_.bytes(kTag, "frame from " + from, item.bytes.data(), item.bytes.size());
        // Remembered so that a status pushed later, when a pulse ends, echoes the device of the
        // last request.
        lastDevice_ = item.request.device;
        return channels_.apply(item.request, now);
    }
    // Rejected and skipped bytes are logged only as often as the throttle allows. The note about
    // held-back lines goes with the next line that is let through.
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
    // An empty result means the fault withholds the reply. This is traced so that the silence
    // shows up in a verbose log.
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
    // In soft-AP mode the soft-AP datagrams come first. Only a datagram of kind Other goes on to
    // discovery parsing.
    if (options_.softAp && serveSoftAp(data, size, from)) {
        return true;
    }
    const auto phone = ModuleDiscovery::parseProbe(data, size);
    if (!phone) {
        // There is no loop time here, so the throttle is fed the clock directly.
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
    // The reply goes to the sender's address at the fixed reply port, not to the port the probe
    // came from.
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

void ModuleServer::sendDatagram(int fd, const Ipv4Endpoint& to, const std::uint8_t* data,
                                std::size_t length, const char* what) const {
    const sockaddr_in dest = to.toSockaddr();
    trace_.bytes(kTag, "UDP out to", to, data, length);
    if (::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0) {
        common::logLine(kTag, "sendto %s (%s): %s", to.toString().c_str(), what,
                        std::strerror(errno));
    }
}

bool ModuleServer::serveSoftAp(const std::uint8_t* data, std::size_t length,
                               const Ipv4Endpoint& from) {
    const SoftApDatagram datagram = classifySoftAp(data, length);
    // Replies go to the sender's address on the reply port, the same as the discovery answers.
    const Ipv4Endpoint phone{from.address, options_.replyPort};
    const auto reply = ModuleDiscovery::buildReply(options_.mac);
    using Kind = SoftApDatagram::Kind;
    switch (datagram.kind) {
    case Kind::SetUpProbe:
        common::logLine(kTag, "soft-AP set-up probe from %s", from.toString().c_str());
        sendDatagram(discovery_.get(), phone, reply.data(), reply.size(), "set-up answer");
        return true;
    case Kind::Query:
        common::logLine(kTag, "soft-AP query AT@ from %s", from.toString().c_str());
        // With QueryReply::None the query is logged and gets no answer.
        if (options_.queryReply == ModuleOptions::QueryReply::Discovery) {
            sendDatagram(discovery_.get(), phone, reply.data(), reply.size(), "query answer");
        } else if (options_.queryReply == ModuleOptions::QueryReply::Text) {
            const std::string& text = options_.queryReplyText;
            sendDatagram(discovery_.get(), phone,
                         reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                         "query answer");
        }
        return true;
    case Kind::Configuration:
        // A configuration is only logged, and the phone gets nothing back.
        common::logLine(kTag, "soft-AP configuration from %s: ssid \"%s\", password \"%s\"",
                        from.toString().c_str(), printable(datagram.ssid).c_str(),
                        printable(datagram.password).c_str());
        return true;
    case Kind::BadConfiguration:
        common::logLine(
            kTag, "soft-AP configuration from %s not understood: %s", from.toString().c_str(),
            printable({reinterpret_cast<const char*>(data), std::min(length, kDroppedBytesShown)})
                .c_str());
        return true;
    case Kind::Other:
        break;
    }
    return false;
}

bool ModuleServer::readReadProbe() {
    std::uint8_t data[kDatagramBuffer];
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t got = ::recvfrom(readProbe_.get(), data, sizeof data, 0,
                                   reinterpret_cast<sockaddr*>(&sa), &length);
    if (got < 0) {
        if (!wouldBlock(errno)) {
            common::logLine(kTag, "recvfrom (read port): %s", std::strerror(errno));
        }
        return false;
    }
    const Ipv4Endpoint from = Ipv4Endpoint::fromSockaddr(sa);
    const auto size = static_cast<std::size_t>(got);
    trace_.bytes(kTag, "UDP in from", from, data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The read probe is logged and gets no reply. Any other datagram on this port goes through its
    // own throttle.
    if (text == kReadProbeText) {
        common::logLine(kTag, "soft-AP read probe PSTU from %s", from.toString().c_str());
    } else if (readProbeJunk_.admit(Clock::now())) {
        common::logLine(kTag, "ignored %zu-byte datagram on the read port from %s%s", size,
                        from.toString().c_str(), readProbeJunk_.takeHeldBackNote().c_str());
    }
    return true;
}

bool ModuleServer::readOneKey(TimePoint now) {
    std::uint8_t data[kDatagramBuffer];
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t got =
        ::recvfrom(oneKey_.get(), data, sizeof data, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    if (got < 0) {
        if (!wouldBlock(errno)) {
            common::logLine(kTag, "recvfrom (one-key): %s", std::strerror(errno));
        }
        return false;
    }
    const Ipv4Endpoint from = Ipv4Endpoint::fromSockaddr(sa);
    // Endpoints are compared by address and port, so a second socket on the same phone also
    // restarts the decoder.
    if (decoderSender_ != from) {
        // Lengths from two phones would interleave into nonsense: follow the latest.
        decoder_ = OneKeyDecoder();
        decoderSender_ = from;
    }
    // Only the datagram's length is used, never its content.
    const auto result = decoder_.feed(static_cast<std::size_t>(got));
    using Kind = OneKeyDecoder::Result::Kind;
    if (result.kind == Kind::Block) {
        oneKeyBlock(result.block, result.raw, from, now);
    } else if (result.kind == Kind::BadCheck && badBlocks_.admit(now)) {
        const std::string hex =
            hexPreview(result.raw.data(), result.raw.size(), kOneKeyBlockCapacity);
        common::logLine(kTag, "one-key block from %s fails its check: %s%s",
                        from.toString().c_str(), hex.c_str(),
                        badBlocks_.takeHeldBackNote().c_str());
    }
    return true;
}

void ModuleServer::oneKeyBlock(const OneKeyBlock& block, const std::vector<std::uint8_t>& raw,
                               const Ipv4Endpoint& from, TimePoint now) {
    // While an acknowledgement is pending or reports remain, further blocks are ignored and not
    // recorded.
    if (pendingAck_ || reportsLeft_ > 0) {
        // Already answering this phone; its next passes repeat what we have.
        return;
    }
    // A phone repeats its block pass after pass: log a block once, not every pass. Only a
    // block acted on counts as seen, so one that came while we were busy is logged when
    // it is taken up.
    const bool fresh = raw != lastBlock_;
    // With an early report the block is answered once: a pass the phone sent before it
    // heard the acknowledgement would otherwise bring a second report, after an
    // acknowledgement the phone may already have taken.
    if (!fresh && options_.provisioningFault.mode() == ProvisioningFault::Mode::EarlyReport) {
        return;
    }
    lastBlock_ = raw;
    if (fresh) {
        common::logLine(kTag,
                        "one-key set-up from %s: ssid \"%s\", password \"%s\", phone %s, check "
                        "%04x",
                        from.toString().c_str(), printable(block.ssid).c_str(),
                        printable(block.password).c_str(), block.phoneText().c_str(), block.check);
    }
    const ProvisioningFault& fault = options_.provisioningFault;
    // A fault that never acknowledges still records the block, so the same block is not logged
    // again.
    if (!fault.acknowledges()) {
        if (fresh) {
            common::logLine(kTag, "not acknowledging (fault %s)", fault.toString().c_str());
        }
        return;
    }
    std::uint32_t phoneAddress = 0;
    // The phone bytes come in reading order a.b.c.d, so copying them gives the address in network
    // byte order.
    std::memcpy(&phoneAddress, block.phone.data(), sizeof phoneAddress); // a first: network order
    const Ipv4Endpoint phone{phoneAddress, options_.replyPort};
    // The early report goes out at once from the reporter socket, ahead of the delayed
    // acknowledgement.
    if (fault.mode() == ProvisioningFault::Mode::EarlyReport) {
        const auto reply = ModuleDiscovery::buildReply(options_.mac);
        sendDatagram(reporter_.get(), phone, reply.data(), reply.size(), "early report");
    }
    // The acknowledgement goes back later over the one-key socket to the endpoint the block came
    // from. phone is kept for the reports that follow it.
    pendingAck_ = PendingAck{
        now + fault.ackDelay(),
        buildOneKeyAck(options_.mac, reporterEndpoint_.address, fault.ackLength()), from, phone};
}

void ModuleServer::report(TimePoint now) {
    const auto reply = ModuleDiscovery::buildReply(options_.mac);
    sendDatagram(reporter_.get(), reportTo_, reply.data(), reply.size(), "report");
    // The decrement runs before the test: starting from kReportCount, the report that brings the
    // count to 0 is the last one, and it clears the schedule.
    if (--reportsLeft_ > 0) {
        nextReport_ = now + kReportInterval;
    } else {
        nextReport_.reset();
    }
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
    // Whatever the parser still holds is an unfinished frame, and it is dropped along with the
    // datagram.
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
        // Each link's reply is shaped on its own, so the fault acts per route and per send.
        link.send(shaped(reply, ModuleFault::Route::Tcp, link.label()), now);
    });
    if (relay_) {
        relay_->send(shaped(reply, ModuleFault::Route::Relay, relay_->server().toString()), now);
    }
}

} // namespace sim::module
