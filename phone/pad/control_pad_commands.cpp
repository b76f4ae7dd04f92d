/*
 * Turns pad taps into bytes to send. From the channel's record and the relay-mode flag, a tap
 * gives either a bare frame for the TCP link or a frame in a relay envelope addressed by MAC.
 * Relay sends first go through takeMac, which writes the parsed stored MAC into the six macAdress
 * fields that wrapForRelay reads, so those fields carry over from tap to tap. applyUdpStatusReply
 * writes reported states into onoff, which later relay-mode toggles read, and relayServer reads
 * the environment again on each call.
 */
#include "phone/pad/control_pad_commands.h"

#include "common/log.h"
#include "phone/protocol/switch_protocal.h"

#include <cstdlib>

namespace {

constexpr const char* kTag = "ControlPad";
constexpr std::size_t kMacPieceLength = 2;
constexpr const char* kDefaultRelayServerHost = "127.0.0.1";
constexpr const char* kRelayServerVariable = "AMPRYX_RELAY_SERVER";

// The TCP route carries the fixed-size frame's bytes unchanged, copied into the vector that the
// screen writes to the link.
PadSend tcp(const relay::CommandFrame& frame) {
    return PadSend{PadSend::Route::Tcp, std::vector<std::uint8_t>(frame.begin(), frame.end())};
}

} // namespace

PadSend ControlPadCommands::switchButtonWasClicked(int tag,
                                                   const std::optional<std::string>& storedMac) {
    const long device = static_cast<long>(control_.deviceID());
    relay::CommandFrame frame{};
    // Tags below 1001 are channels; 1001 and every higher tag take the all-channels branch, where
    // only 1001 means on, so 1003 or any other higher tag switches all off.
    if (tag < kAllOnTag) {
        const ChannelRecord* r = control_.getControlDataByIndex(tag);
        if (r == nullptr) {
            common::logLine(kTag, "no channel record for button tag %d", tag);
            return {};
        }
        // Stored for pluseButtonOn, which reads delay instead of the record; it is also set for
        // non-pulse channels, where this path does not read it.
        delay = r->time;
        if (r->beTrigger != 0) {
            // A pulse channel in relay mode sends the bare index as btnTag, while the on/off path
            // below adds one: tag 2 pulses with btnTag 2 but switches with btnTag 3.
            if (isLocal) {
                btnTag = tag;
                return pluseButtonOn(storedMac);
            }
            // Over TCP the record's beTrigger value fills the action argument, where the relay
            // path passes kPulseAction.
            switchProtocal::createPulseReq(frame.data(), device, r->beTrigger, tag, r->time);
            return tcp(frame);
        }
        if (isLocal) {
            btnTag = tag + 1;
            // Relay mode toggles from onoff, which status replies fill: if onoff[4] is true, a tap
            // on tag 4 sends kSwitchOff.
            btnOnOff = onoff[static_cast<std::size_t>(tag)] ? relay::kSwitchOff : relay::kSwitchOn;
            return buttonOnOff(storedMac);
        }
        // Direct mode toggles from the record's beRun instead: beRun 0 sends on, and any other
        // value sends off.
        switchProtocal::createReadWriteReq(frame.data(), device, relay::kCommandSetSwitch, tag + 1,
                                           r->beRun == 0 ? relay::kSwitchOn : relay::kSwitchOff);
        return tcp(frame);
    }
    const int status = tag == kAllOnTag ? relay::kSwitchOn : relay::kSwitchOff;
    if (isLocal) {
        // All channels in relay mode share the single-channel path, with kAllChannels as btnTag.
        btnTag = relay::kAllChannels;
        btnOnOff = status;
        return buttonOnOff(storedMac);
    }
    switchProtocal::createReadWriteReq(frame.data(), device, relay::kCommandSetSwitch,
                                       relay::kAllChannels, status);
    return tcp(frame);
}

PadSend ControlPadCommands::buttonOnOff(const std::optional<std::string>& storedMac) {
    if (!takeMac(storedMac)) {
        return {};
    }
    relay::CommandFrame frame{};
    switchProtocal::createReadWriteReq(frame.data(), static_cast<long>(control_.deviceID()),
                                       relay::kCommandSetSwitch, btnTag, btnOnOff);
    return wrapForRelay(frame);
}

PadSend ControlPadCommands::pluseButtonOn(const std::optional<std::string>& storedMac) {
    if (!takeMac(storedMac)) {
        return {};
    }
    relay::CommandFrame frame{};
    switchProtocal::createPulseReq(frame.data(), static_cast<long>(control_.deviceID()),
                                   relay::kPulseAction, btnTag, delay);
    return wrapForRelay(frame);
}

bool ControlPadCommands::takeMac(const std::optional<std::string>& storedMac) {
    // Never stored: the envelope carries the bytes of the last parse (zero before the
    // first), as the pieces of a missing text are empty.
    if (!storedMac) {
        return true;
    }
    // Too short to cut into six pieces: sending would address some other module with
    // stale bytes, so nothing goes out.
    if (storedMac->size() < relay::kMacTextLength) {
        common::logLine(kTag, "stored MAC \"%s\" has fewer than 12 characters: nothing sent",
                        storedMac->c_str());
        return false;
    }
    // Only the first twelve characters are used. For "A1B2C3D4E5F6", sendto1 gets "A1" and
    // macAdress1 becomes 16*10+1 = 161, and so on up to "F6", which gives 246 in macAdress6.
    const std::string_view mac(*storedMac);
    sendto1(mac.substr(0, kMacPieceLength));
    sendto2(mac.substr(2, kMacPieceLength));
    sendto3(mac.substr(4, kMacPieceLength));
    sendto4(mac.substr(6, kMacPieceLength));
    sendto5(mac.substr(8, kMacPieceLength));
    sendto6(mac.substr(10, kMacPieceLength));
    return true;
}

void ControlPadCommands::parseMacByte(std::string_view piece, int& field) {
    if (piece.empty()) {
        return;
    }
    const int high = common::hexDigitValue(piece[0]);
    // A one-character piece fails through low = -1, so it keeps the old byte, just like a non-hex
    // piece.
    const int low = piece.size() > 1 ? common::hexDigitValue(piece[1]) : -1;
    if (high < 0 || low < 0) {
        common::logLine(kTag, "MAC piece \"%.*s\" is not two hex digits: byte kept",
                        static_cast<int>(piece.size()), piece.data());
        return;
    }
    field = 16 * high + low;
}

PadSend ControlPadCommands::wrapForRelay(const relay::CommandFrame& frame) const {
    // The int fields are narrowed to bytes; values stored by parseMacByte lie in 0..255, so those
    // values lose nothing.
    const relay::MacAddress mac = {
        static_cast<std::uint8_t>(macAdress1), static_cast<std::uint8_t>(macAdress2),
        static_cast<std::uint8_t>(macAdress3), static_cast<std::uint8_t>(macAdress4),
        static_cast<std::uint8_t>(macAdress5), static_cast<std::uint8_t>(macAdress6)};
    const relay::Envelope envelope = relay::buildRelayEnvelope(mac, frame.data(), frame.size());
    return PadSend{PadSend::Route::Relay,
                   std::vector<std::uint8_t>(envelope.begin(), envelope.end())};
}

PadSend ControlPadCommands::readStatesRequest() const {
    relay::CommandFrame frame{};
    // Built on the TCP route even in relay mode, so the pull-down read depends on the TCP link.
    switchProtocal::createReadWriteReq(frame.data(), static_cast<long>(control_.deviceID()),
                                       relay::kCommandReadStates, 0, 0);
    return tcp(frame);
}

ControlPadCommands::RelayServer ControlPadCommands::relayServer() {
    // Starts from the defaults; each part the variable supplies replaces only its own default.
    RelayServer server{kDefaultRelayServerHost,
                       static_cast<std::uint16_t>(relay::kRelayServerPort)};
    const char* setting = std::getenv(kRelayServerVariable);
    if (setting == nullptr || *setting == '\0') {
        return server;
    }
    std::string text(setting);
    // With "host:7000", rfind and find both give index 4, so the port becomes 7000 and the text is
    // cut to "host". With "::1" they differ, so the whole text is the host and the default port
    // stays.
    const auto colon = text.rfind(':');
    // One colon separates a port; more (an IPv6 address) and the text is the host.
    if (colon != std::string::npos && text.find(':') == colon) {
        const int port = std::atoi(text.c_str() + colon + 1);
        // A port of 0, one above 65535, or text that is not a number (atoi gives 0) keeps the
        // default port, but the host part before the colon is still used.
        if (port > 0 && port <= 65535) {
            server.port = static_cast<std::uint16_t>(port);
        } else {
            common::logLine(kTag, "%s: bad port in \"%s\"; using %u", kRelayServerVariable, setting,
                            static_cast<unsigned>(server.port));
        }
        text.resize(colon);
    }
    // For ":7000", the text is empty after the cut, so the default host stays while the port
    // becomes 7000.
    if (!text.empty()) {
        server.host = text;
    }
    return server;
}

std::optional<relay::DiscoveryProbe> ControlPadCommands::search(const std::string& ownAddress) {
    return relay::buildDiscoveryProbe(ownAddress);
}

std::optional<std::array<std::optional<bool>, relay::kChannelCount>>
ControlPadCommands::applyUdpStatusReply(const std::vector<std::uint8_t>& data) {
    if (!relay::isUdpStatusReply(data.data(), data.size())) {
        return std::nullopt;
    }
    std::array<std::optional<bool>, relay::kChannelCount> shown{};
    // Walks every record up to kChannelCount, not only the pad's buttons. Entries for pulse
    // channels are left empty in `shown`.
    for (std::size_t k = 0; k < relay::kChannelCount; ++k) {
        const ChannelRecord* r = control_.getControlDataByIndex(static_cast<long>(k));
        if (r->beTrigger != 0) {
            continue; // a pulse channel keeps its pulse image whatever the reply says
        }
        // Only onoff changes here, so the next relay-mode tap toggles from the state the module
        // reported.
        onoff[k] = relay::statusChannelOn(data.data(), k);
        shown[k] = onoff[k];
    }
    return shown;
}
