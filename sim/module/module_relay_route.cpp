#include "sim/module/module_relay_route.h"

#include "sim/support/relay_registration.h"
#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace sim::module {

namespace {

constexpr const char* kTag = "module-relay";

// Enough for any datagram the server forwards; a larger one is cut and then fails to
// decode, which is what it deserves.
constexpr std::size_t kDatagramBuffer = 2048;

// Each registration is acknowledged well within one interval; no acknowledgement for
// two intervals means the server is gone or has forgotten us.
constexpr int kMissedAcksBeforeWarning = 2;

// A refused registration usually means the server is still starting (a script started
// both at once): try again soon rather than a whole interval later.
constexpr std::chrono::seconds kRetryAfterRefusal{1};

} // namespace

ModuleRelayRoute::ModuleRelayRoute(const Ipv4Endpoint& server, const MacAddress& mac,
                                   std::chrono::seconds registerInterval, HexTrace trace,
                                   FramesHandler onFrames)
    : server_(server), mac_(mac), interval_(registerInterval), trace_(trace),
      onFrames_(std::move(onFrames)) {}

bool ModuleRelayRoute::open(std::string& error) {
    socket_ = openConnectedUdpSocket(server_, error);
    return socket_.valid();
}

bool ModuleRelayRoute::readOne(TimePoint now) {
    std::uint8_t data[kDatagramBuffer];
    const ssize_t got = ::recv(socket_.get(), data, sizeof data, 0);
    if (got < 0) {
        if (errno == ECONNREFUSED) {
            // Said once per outage: registrations keep going every interval and would
            // repeat it.
            if (!refusing_) {
                common::logLine(kTag, "relay server %s refuses datagrams (not running?)",
                                server_.toString().c_str());
            }
            refusing_ = true;
            nextRegistration_ = std::min(nextRegistration_, now + kRetryAfterRefusal);
            return true;
        }
        if (!wouldBlock(errno)) {
            common::logLine(kTag, "recv (relay): %s", std::strerror(errno));
        }
        return false;
    }
    const auto size = static_cast<std::size_t>(got);
    trace_.bytes(kTag, "relay in from", server_, data, size);
    if (const auto acked = RelayRegistration::parseAck(data, size)) {
        if (*acked != mac_) {
            common::logLine(kTag, "relay server acknowledged MAC %s, not ours",
                            acked->toString().c_str());
            return true;
        }
        if (!registered_) {
            common::logLine(kTag, "registered with relay server %s as %s",
                            server_.toString().c_str(), mac_.toString().c_str());
        }
        registered_ = true;
        refusing_ = false;
        lastAck_ = now;
        return true;
    }
    onFrames_(data, size, now);
    return true;
}

void ModuleRelayRoute::send(std::vector<ReplyPiece> pieces, TimePoint now) {
    for (auto& piece : pieces) {
        out_.push_back({now + piece.delay, std::move(piece.bytes)});
    }
    flush(now);
}

void ModuleRelayRoute::tick(TimePoint now) {
    if (nextRegistration_ <= now) {
        sendRegistration(now);
    }
    flush(now);
}

std::optional<TimePoint> ModuleRelayRoute::nextDeadline() const {
    TimePoint deadline = nextRegistration_;
    if (!out_.empty()) {
        deadline = std::min(deadline, out_.front().due);
    }
    return deadline;
}

void ModuleRelayRoute::sendRegistration(TimePoint now) {
    nextRegistration_ = now + interval_;
    if (registered_ && lastAck_ && now - *lastAck_ > kMissedAcksBeforeWarning * interval_) {
        common::logLine(kTag, "relay server %s stopped acknowledging; still trying",
                        server_.toString().c_str());
        registered_ = false;
    }
    const std::string text = RelayRegistration::buildRegister(mac_);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    trace_.bytes(kTag, "relay out to", server_, data, text.size());
    if (::send(socket_.get(), data, text.size(), MSG_NOSIGNAL) < 0) {
        common::logLine(kTag, "registering with %s: %s", server_.toString().c_str(),
                        std::strerror(errno));
    }
}

void ModuleRelayRoute::flush(TimePoint now) {
    while (!out_.empty() && out_.front().due <= now) {
        const Outgoing& head = out_.front();
        trace_.bytes(kTag, "relay out to", server_, head.bytes.data(), head.bytes.size());
        // A datagram is sent whole or not at all; a lost one is what UDP allows, so it is
        // logged and not retried.
        if (::send(socket_.get(), head.bytes.data(), head.bytes.size(), MSG_NOSIGNAL) < 0) {
            common::logLine(kTag, "send to relay server %s: %s", server_.toString().c_str(),
                            std::strerror(errno));
        }
        out_.pop_front();
    }
}

} // namespace sim::module
