/*
 * Drives soft-AP set-up over one UDP endpoint on the phone port, with two timers: the repeating
 * probe timer and the overall limit from --seconds. Every send goes through send(), which
 * re-enables broadcast, tells the query gate about probes and tags the datagram so that the send
 * callbacks know which step succeeded or failed. The first discovery reply that passes the gate
 * fixes mac_, stops probing and sends the configuration; success is declared only when the
 * endpoint reports the configuration datagram as sent.
 */
#include "phone/cli/provision_ap_session.h"

#include "phone/cli/udp_cli_support.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/provisioning/lossy_utf8.h"

#include "common/log.h"

#include <cmath>

ProvisionApSession::~ProvisionApSession() {
    if (endpoint_) {
        endpoint_->setDelegate(nullptr);
    }
}

bool ProvisionApSession::start() {
    std::string why;
    endpoint_ = openPhonePortEndpoint(this, why);
    if (!endpoint_) {
        std::fprintf(err_, "ampryx-cli: %s\n", why.c_str());
        return false;
    }
    probeTimer_.setInterval(kProbeIntervalMs);
    QObject::connect(&probeTimer_, &QTimer::timeout, this, [this] {
        send(provisioning::setUpProbeDatagram(), provisioning::kSoftApModulePort, kProbeTag);
    });
    startTimer(static_cast<int>(std::lround(options_.seconds * 1000)));
    // The first probe goes out now rather than after 2 s; the repeating timer then sends further
    // ones until a module answers.
    send(provisioning::setUpProbeDatagram(), provisioning::kSoftApModulePort, kProbeTag);
    probeTimer_.start();
    return true;
}

void ProvisionApSession::send(std::vector<std::uint8_t> datagram, std::uint16_t port, Tag tag) {
    UdpError error;
    // Broadcast permission goes on with every send, so it is on when the datagram leaves.
    if (!endpoint_->enableBroadcast(true, &error)) {
        fail("cannot broadcast: " + describe(error));
        return;
    }
    // Only probes are reported to the gate, whose shouldQuery decides which replies get a query.
    if (tag == kProbeTag) {
        gate_.probeSent();
    }
    traceFrame("sent", datagram.data(), datagram.size());
    endpoint_->sendData(std::move(datagram), relay::kBroadcastAddress, port, -1, tag);
}

void ProvisionApSession::onTimeout() {
    fail(mac_ ? "the configuration command did not go out in time"
              : "no module answered the set-up probe");
}

void ProvisionApSession::udpSocketDidReceiveData(UdpEndpoint&,
                                                 const std::vector<std::uint8_t>& data,
                                                 const std::vector<std::uint8_t>&) {
    if (options_.verbose) {
        std::fprintf(err_, "%s received %s\n", common::timeStamp().c_str(),
                     provisioning::lossyUtf8(data.data(), data.size()).c_str());
    }
    const auto mac = relay::discoveryReplyMac(data.data(), data.size());
    // Replies are still logged after the run ends, but only those carrying a MAC that the gate
    // lets through are acted on.
    if (!mac || finished() || !gate_.shouldQuery(*mac)) {
        return;
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(*mac, ControlDataObject::kModuleMacKey);
    defaults.synchronize();
    send(provisioning::queryDatagram(), provisioning::kSoftApModulePort, kQueryTag);
    // Each reply that passes the gate stores its MAC and gets a query, but only the first triggers
    // the configuration, which is sent right after its query.
    if (!mac_) {
        mac_ = mac;
        probeTimer_.stop();
        send(provisioning::configurationCommand(*options_.ssid, options_.password.value_or("")),
             provisioning::kSoftApModulePort, kConfigurationTag);
    }
}

void ProvisionApSession::udpSocketDidSendDataWithTag(UdpEndpoint&, long tag) {
    if (tag == kConfigurationTag && mac_) {
        std::fprintf(out_, "%s\n", mac_->c_str());
        std::fflush(out_);
        finish(0);
    }
}

void ProvisionApSession::udpSocketDidNotSendDataWithTag(UdpEndpoint&, long tag,
                                                        const UdpError& error) {
    fail(std::string(tag == kConfigurationTag ? "the configuration command"
                     : tag == kQueryTag       ? "the query"
                                              : "the set-up probe") +
         " did not go out: " + describe(error));
}

void ProvisionApSession::udpSocketDidClose(UdpEndpoint&, const UdpError* error) {
    if (error != nullptr) {
        fail("the UDP endpoint closed: " + describe(*error));
    }
}
