/*
 * Sends one broadcast probe from the phone port and then only listens: every datagram that parses
 * as a discovery reply adds a "MAC IP" line, and the timer ends the run. The probe is built from
 * the Wi-Fi address, so start() refuses to run without one, and the endpoint must allow broadcast
 * before anything is sent. A timeout exits 0 even when nothing answered; a failed send or an
 * endpoint closed with an error exits 1 through fail().
 */
#include "phone/cli/discover_session.h"

#include "phone/cli/udp_cli_support.h"
#include "phone/provisioning/wifi_info_manager.h"

#include <cmath>

DiscoverSession::~DiscoverSession() {
    if (endpoint_) {
        endpoint_->setDelegate(nullptr);
    }
}

bool DiscoverSession::start() {
    const std::string address = WifiInfoManager::sharedInstance().getIPAddress();
    const auto probe = relay::buildDiscoveryProbe(address);
    if (!probe) {
        const std::string name = WifiInfoManager::wifiInterfaceName();
        std::fprintf(err_,
                     "ampryx-cli: no Wi-Fi address to probe from: %s (set %s to use another "
                     "interface)\n",
                     name.empty() ? "this machine has no wireless interface"
                                  : (name + " has no IPv4 address").c_str(),
                     WifiInfoManager::kInterfaceVariable);
        return false;
    }
    std::string why;
    endpoint_ = openPhonePortEndpoint(this, why);
    UdpError error;
    // A broadcast refusal takes the same error path as a failed open, by dropping the endpoint and
    // filling in why.
    if (endpoint_ && !endpoint_->enableBroadcast(true, &error)) {
        why = "cannot broadcast: " + describe(error);
        endpoint_.reset();
    }
    if (!endpoint_) {
        std::fprintf(err_, "ampryx-cli: %s\n", why.c_str());
        return false;
    }
    traceFrame("sent", probe->data(), probe->size());
    // The listening window is converted to milliseconds and rounded: 2.0 s gives 2000, 0.0015 s
    // gives 2.
    startTimer(static_cast<int>(std::lround(options_.discoverSeconds * 1000)));
    endpoint_->sendData(std::vector<std::uint8_t>(probe->begin(), probe->end()),
                        relay::kBroadcastAddress, relay::kModulePort, -1, 0);
    return true;
}

void DiscoverSession::onTimeout() {
    if (listed_.empty()) {
        std::fprintf(err_, "ampryx-cli: no module answered within %g s\n",
                     options_.discoverSeconds);
    }
    finish(0);
}

void DiscoverSession::udpSocketDidReceiveData(UdpEndpoint&, const std::vector<std::uint8_t>& data,
                                              const std::vector<std::uint8_t>& address) {
    traceFrame("received", data.data(), data.size());
    const auto mac = relay::discoveryReplyMac(data.data(), data.size());
    if (!mac || finished()) {
        return;
    }
    // A module may hear the probe more than once (one copy per interface); list it once.
    const std::string line = *mac + " " + senderAddressText(address);
    // The key includes the sender address, so one MAC seen from two addresses prints twice;
    // replies arriving after the run ended were already dropped above.
    if (listed_.insert(line).second) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
}

void DiscoverSession::udpSocketDidNotSendDataWithTag(UdpEndpoint&, long, const UdpError& error) {
    fail("the probe did not go out: " + describe(error));
}

void DiscoverSession::udpSocketDidClose(UdpEndpoint&, const UdpError* error) {
    if (error != nullptr) {
        fail("the UDP endpoint closed: " + describe(*error));
    }
}
