/*
 * Sends the same command frame as direct mode, but wrapped in an envelope addressed to the
 * module's MAC and sent by UDP from the phone port to the relay server. The answer is read
 * straight from the datagram rather than from the control state, and any datagram that is not a
 * status reply is traced and ignored, leaving the 3 s timer running.
 */
#include "phone/cli/relay_session.h"

#include "phone/cli/udp_cli_support.h"

RelaySession::RelaySession(const CliOptions& options, relay::MacAddress mac, std::FILE* out,
                           std::FILE* err)
    : CliSession(options, out, err), mac_(mac) {}

RelaySession::~RelaySession() {
    if (endpoint_) {
        endpoint_->setDelegate(nullptr);
    }
}

std::string RelaySession::server() const {
    return *options_.relayServer + ":" + std::to_string(options_.relayPort);
}

bool RelaySession::start() {
    std::string why;
    endpoint_ = openPhonePortEndpoint(this, why);
    if (!endpoint_) {
        std::fprintf(err_, "ampryx-cli: %s\n", why.c_str());
        return false;
    }
    const relay::CommandFrame frame = buildCommandFrame(options_);
    const relay::Envelope envelope = relay::buildRelayEnvelope(mac_, frame.data(), frame.size());
    traceFrame("sent", envelope.data(), envelope.size());
    // The 3 s limit starts just before the envelope leaves, covering the whole round trip.
    startTimer(kReplyTimeoutMs);
    endpoint_->sendData(std::vector<std::uint8_t>(envelope.begin(), envelope.end()),
                        *options_.relayServer, static_cast<std::uint16_t>(options_.relayPort), -1,
                        0);
    return true;
}

void RelaySession::onTimeout() {
    fail("no reply from " + relay::macToText(mac_.data()) + " through " + server() + " within " +
         std::to_string(kReplyTimeoutMs / 1000) + " s");
}

void RelaySession::udpSocketDidReceiveData(UdpEndpoint&, const std::vector<std::uint8_t>& data,
                                           const std::vector<std::uint8_t>&) {
    traceFrame("received", data.data(), data.size());
    // finished() is checked first so that a reply arriving after a timeout or failure prints
    // nothing.
    if (finished() || !relay::isUdpStatusReply(data.data(), data.size())) {
        return;
    }
    std::array<bool, relay::kChannelCount> on{};
    for (std::size_t i = 0; i < on.size(); ++i) {
        on[i] = relay::statusChannelOn(data.data(), i);
    }
    printStates(on);
    finish(0);
}

void RelaySession::udpSocketDidNotSendDataWithTag(UdpEndpoint&, long, const UdpError& error) {
    fail("cannot send to " + server() + ": " + describe(error));
}

void RelaySession::udpSocketDidClose(UdpEndpoint&, const UdpError* error) {
    if (error != nullptr) {
        fail("the UDP endpoint closed: " + describe(*error));
    }
}
