/*
 * Decides what the relay server sends in answer to each datagram, keeping the RelayRoutes table as
 * its only state and leaving the send to the caller. handle expires stale routes first. It then
 * tries the datagram as a registration, then as a reply matched by its source endpoint, and only
 * after that as a phone envelope. An envelope records its sender's address on the module's route,
 * and that record is what later lets the module's status reply reach a phone. Every handler
 * returns the datagrams to send, or nothing when the input is dropped.
 */
#include "sim/relay_server/relay_dispatcher.h"

#include "sim/relay_server/relay_envelope.h"
#include "sim/support/relay_registration.h"

#include "common/log.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace sim::relay {

namespace {

constexpr const char* kTag = "relay-dispatcher";

// What the server needs to see before it passes a module's datagram to a phone: the
// shape of a status reply, [1] 0x50 [2] 0xCE and both mask bytes.
constexpr std::size_t kStatusReplyMinLength = 5;
constexpr std::size_t kStatusMarkerOffset = 1;
constexpr std::uint8_t kStatusMarkers[] = {0x50, 0xCE};

// The length test comes first and guards the two-byte compare at offset 1. Byte 0, the device, may
// be anything: "01 50 CE 03 00" passes, while a 4-byte datagram does not.
bool isStatusReply(const std::uint8_t* data, std::size_t length) {
    return length >= kStatusReplyMinLength &&
           std::equal(std::begin(kStatusMarkers), std::end(kStatusMarkers),
                      data + kStatusMarkerOffset);
}

} // namespace

RelayDispatcher::RelayDispatcher(std::uint16_t phonePort, std::chrono::seconds routeLifetime)
    : phonePort_(phonePort), routes_(routeLifetime) {}

std::vector<RelayDispatcher::Datagram> RelayDispatcher::handle(const std::uint8_t* data,
                                                               std::size_t length,
                                                               const Ipv4Endpoint& from,
                                                               TimePoint now) {
    // A route past its lifetime must not be used just because the loop has not woken
    // for the expiry yet.
    expire(now);
    // Registration is tried first, so a registered module that re-registers from its own address
    // is acknowledged rather than taken for a status reply.
    if (const auto mac = RelayRegistration::parseRegister(data, length)) {
        return handleRegistration(*mac, from, now);
    }
    // Anything else from a registered module's endpoint ends here and is never read as an
    // envelope, even if it has an envelope's shape.
    if (RelayRoutes::Route* route = routes_.findByModule(from)) {
        return handleModuleReply(*route, data, length);
    }
    return handleEnvelope(data, length, from);
}

void RelayDispatcher::expire(TimePoint now) {
    for (const MacAddress& mac : routes_.expire(now)) {
        common::logLine(kTag, "module %s stopped registering; forgotten", mac.toString().c_str());
    }
}

std::vector<RelayDispatcher::Datagram> RelayDispatcher::handleRegistration(const MacAddress& mac,
                                                                           const Ipv4Endpoint& from,
                                                                           TimePoint now) {
    const std::string text = mac.toString();
    // registerModule picks the outcome. The size logged on a refusal is the table's current count.
    switch (routes_.registerModule(mac, from, now)) {
    case RelayRoutes::Registration::New:
        common::logLine(kTag, "module %s registered from %s", text.c_str(),
                        from.toString().c_str());
        break;
    case RelayRoutes::Registration::Moved:
        common::logLine(kTag, "module %s moved to %s", text.c_str(), from.toString().c_str());
        break;
    case RelayRoutes::Registration::Renewed:
        break;
    // A refused module gets no acknowledgement. A renewal is acknowledged like a new registration
    // but is not logged.
    case RelayRoutes::Registration::Refused:
        common::logLine(kTag, "module %s from %s refused: %zu modules registered", text.c_str(),
                        from.toString().c_str(), routes_.size());
        return {};
    }
    const std::string ack = RelayRegistration::buildAck(mac);
    return {Datagram{from, std::vector<std::uint8_t>(ack.begin(), ack.end())}};
}

std::vector<RelayDispatcher::Datagram> RelayDispatcher::handleModuleReply(RelayRoutes::Route& route,
                                                                          const std::uint8_t* data,
                                                                          std::size_t length) {
    const std::string text = route.mac.toString();
    if (!isStatusReply(data, length)) {
        common::logLine(kTag, "module %s sent %zu bytes that are no status reply: %s", text.c_str(),
                        length, common::toHex(data, length).c_str());
        return {};
    }
    // A route starts without a phone address and only handleEnvelope sets one, so replies sent
    // before any phone has addressed this MAC are lost.
    if (!route.phoneAddress) {
        common::logLine(kTag, "module %s status reply dropped: no phone has addressed it yet",
                        text.c_str());
        return {};
    }
    const Ipv4Endpoint phone{*route.phoneAddress, phonePort_};
    return {Datagram{phone, std::vector<std::uint8_t>(data, data + length)}};
}

std::vector<RelayDispatcher::Datagram> RelayDispatcher::handleEnvelope(const std::uint8_t* data,
                                                                       std::size_t length,
                                                                       const Ipv4Endpoint& from) {
    std::string reason;
    const auto envelope = RelayEnvelope::parse(data, length, reason);
    if (!envelope) {
        common::logLine(kTag, "dropped datagram from %s: %s", from.toString().c_str(),
                        reason.c_str());
        return {};
    }
    RelayRoutes::Route* route = routes_.findByMac(envelope->mac);
    if (route == nullptr) {
        common::logLine(kTag, "dropped envelope from %s: module %s is not registered",
                        from.toString().c_str(), envelope->mac.toString().c_str());
        return {};
    }
    // The reply goes back to the phone's address at the phone port, not to the source
    // port: the phone listens on its fixed port whatever port it sent from.
    route->phoneAddress = from.address;
    // Only the frame goes to the module, unwrapped from the 266-byte envelope, and it goes to the
    // endpoint the module registered from.
    return {Datagram{route->module, envelope->frame}};
}

} // namespace sim::relay
