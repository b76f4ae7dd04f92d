/*
 * Runs one-key set-up in two halves: the transmitter, on its own thread, broadcasts the settings
 * and reports acknowledgements, while the UDP endpoint on the phone port waits for the same module
 * to report from the network. Transmitter callbacks never touch the session directly; they post to
 * the main queue and check alive_ there, so acknowledged() and the socket-failure report run on
 * the event loop like the socket callbacks. Success therefore needs an acknowledgement first, then
 * a discovery reply with the same MAC, before the timer expires.
 */
#include "phone/cli/provision_session.h"

#include "phone/cli/udp_cli_support.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/provisioning/wifi_info_manager.h"

#include "common/log.h"

#include <cmath>
#include <string>

// alive_ is cleared before the transmitter is stopped, so any acknowledgement or failure it
// already posted finds false when it runs and does nothing.
ProvisionSession::~ProvisionSession() {
    *alive_ = false;
    transmitter_.stop();
    if (endpoint_) {
        endpoint_->setDelegate(nullptr);
    }
}

bool ProvisionSession::start() {
    WifiInfoManager& wifi = WifiInfoManager::sharedInstance();
    const std::string address = wifi.getIPAddress();
    if (address.empty()) {
        std::fprintf(err_,
                     "ampryx-cli: no Wi-Fi address to send from (set %s to use another "
                     "interface)\n",
                     WifiInfoManager::kInterfaceVariable);
        return false;
    }
    // --ssid wins; otherwise the network this machine is joined to supplies the name, and an empty
    // result stops here.
    const std::string ssid = options_.ssid ? *options_.ssid : wifi.ssidForConnectedNetwork();
    if (ssid.empty()) {
        std::fprintf(err_, "ampryx-cli: not joined to a Wi-Fi network: give --ssid\n");
        return false;
    }
    std::string why;
    endpoint_ = openPhonePortEndpoint(this, why);
    if (!endpoint_) {
        std::fprintf(err_, "ampryx-cli: %s\n", why.c_str());
        return false;
    }

    provisioning::OneKeySettings settings;
    settings.ssid = ssid;
    settings.password = options_.password.value_or("");
    settings.phoneAddress = address;
    std::string refusal;
    // The lambdas hold their own copy of the shared flag, so the flag outlives the session and
    // they can test it before using this.
    const std::shared_ptr<bool> alive = alive_;
    const bool started = transmitter_.start(
        settings,
        [this, alive](const std::string& mac) {
            // On the transmitter thread: hand over to the event loop.
            DispatchQueue::mainQueue().async([this, alive, mac] {
                if (*alive) {
                    acknowledged(mac);
                }
            });
        },
        [this, alive, address](provisioning::OneKeyTransmitter::Outcome outcome) {
            // Outcomes other than a socket failure are ignored here; they leave the timeout to end
            // the run.
            if (outcome != provisioning::OneKeyTransmitter::Outcome::SocketFailed) {
                return;
            }
            // Nothing can leave, so waiting out the time would only hide why.
            DispatchQueue::mainQueue().async([this, alive, address] {
                if (*alive && !finished()) {
                    fail("cannot broadcast from " + address + " port " +
                         std::to_string(provisioning::kPhoneSendPort) +
                         " (the line above says why)");
                }
            });
        },
        &refusal);
    if (!started) {
        std::fprintf(err_, "ampryx-cli: %s\n", refusal.c_str());
        return false;
    }
    if (options_.verbose) {
        std::fprintf(err_, "%s sending  \"%s\" from %s\n", common::timeStamp().c_str(),
                     ssid.c_str(), address.c_str());
    }
    startTimer(static_cast<int>(std::lround(options_.seconds * 1000)));
    return true;
}

void ProvisionSession::acknowledged(const std::string& mac) {
    if (finished()) {
        return;
    }
    // A later acknowledgement replaces the earlier one, so the report must then come from the
    // later MAC.
    mac_ = mac;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(mac, ControlDataObject::kModuleMacKey);
    defaults.synchronize();
    if (options_.verbose) {
        std::fprintf(err_, "%s acknowledged by %s\n", common::timeStamp().c_str(), mac.c_str());
    }
}

void ProvisionSession::onTimeout() {
    transmitter_.stop();
    char seconds[32];
    // %g keeps the message short: 62 prints as "62", 2.5 as "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", options_.seconds);
    fail(mac_ ? *mac_ + " acknowledged but did not report from the network within " + seconds + " s"
              : std::string("no module answered within ") + seconds + " s");
}

void ProvisionSession::udpSocketDidReceiveData(UdpEndpoint&, const std::vector<std::uint8_t>& data,
                                               const std::vector<std::uint8_t>& address) {
    traceFrame("received", data.data(), data.size());
    const auto mac = relay::discoveryReplyMac(data.data(), data.size());
    // A report counts only from the module that acknowledged, and only after it did.
    if (!mac || !mac_ || *mac != *mac_ || finished()) {
        return;
    }
    const std::string ip = senderAddressText(address);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Only the full success path stores the address; the MAC was stored already at
    // acknowledgement.
    defaults.setString(ip, ControlDataObject::kModuleAddressKey);
    defaults.synchronize();
    std::fprintf(out_, "%s %s\n", mac->c_str(), ip.c_str());
    std::fflush(out_);
    finish(0);
}

void ProvisionSession::udpSocketDidClose(UdpEndpoint&, const UdpError* error) {
    if (error != nullptr) {
        fail("the UDP endpoint closed: " + describe(*error));
    }
}
