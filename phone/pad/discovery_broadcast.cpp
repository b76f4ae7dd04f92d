/*
 * Builds the discovery probe around this phone's Wi-Fi address with ControlPadCommands::search and
 * broadcasts it from the given endpoint to the module port; when search yields no probe, nothing
 * is sent and broadcast is left unchanged.
 */
#include "phone/pad/discovery_broadcast.h"

#include "phone/pad/control_pad_commands.h"
#include "phone/provisioning/wifi_info_manager.h"
#include "phone/transport/udp_endpoint.h"

#include <cstdint>
#include <vector>

namespace {
constexpr double kNoTimeLimit = -1;
constexpr long kSendTag = 0;
} // namespace

void broadcastDiscoveryProbe(UdpEndpoint& endpoint) {
    const auto probe = ControlPadCommands::search(WifiInfoManager::sharedInstance().getIPAddress());
    if (!probe) {
        return;
    }
    // The permission must be in force when the probe leaves.
    endpoint.enableBroadcast(true);
    endpoint.sendData(std::vector<std::uint8_t>(probe->begin(), probe->end()),
                      relay::kBroadcastAddress, relay::kModulePort, kNoTimeLimit, kSendTag);
}
