// What the phone sends a module through the module's own access point ("soft AP"):
// all of it UDP broadcasts from the phone's port 6000. The set-up probe wakes the
// module (it answers with a discovery reply carrying its MAC), "AT@" queries it, "PSTU"
// goes to port 4002, and the configuration command hands it the home network.
//
// The screen and the command line both use the QueryGate so that a module answering
// "AT@" with another discovery reply cannot draw the phone into an endless exchange.
#pragma once

#include "phone/protocol/relay_frames.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace provisioning {

inline constexpr std::uint16_t kSoftApModulePort = 5000;
inline constexpr std::uint16_t kSoftApReadPort = 4002;
inline constexpr std::uint16_t kSoftApPhonePort = 6000;

// The first three bytes of the discovery probe, without address and trailer.
inline constexpr const std::array<std::uint8_t, 3>& kSetUpProbe = relay::kProbeHead;
inline constexpr std::string_view kQuery = "AT@";
inline constexpr std::string_view kReadProbe = "PSTU";

// The pieces of the configuration command, in order around the two texts.
inline constexpr std::string_view kCommandHead = "AT$nt=1;;ssid=";
inline constexpr std::string_view kCommandMiddle = ";;et=4;;pass=";
inline constexpr std::string_view kCommandTail = ";;rb=1;";

// The networks the module's access point goes by: the face the screen shows depends on
// which one the phone is joined to.
inline constexpr std::string_view kModuleNetwork = "Vexor";
inline constexpr std::string_view kModuleSetUpNetwork = "Vexor.setup";

std::vector<std::uint8_t> setUpProbeDatagram();
std::vector<std::uint8_t> queryDatagram();
std::vector<std::uint8_t> readProbeDatagram();
// AT$nt=1;;ssid={name};;et=4;;pass={password};;rb=1; with both texts exactly as typed
// (no trimming, no escaping), no terminator.
std::vector<std::uint8_t> configurationCommand(std::string_view name, std::string_view password);

// At most one "AT@" per module per set-up probe.
class QueryGate {
public:
    // A set-up probe left: every module may be queried once more.
    void probeSent();
    // Whether a discovery reply from `mac` earns a query; true only for a module not yet
    // queried since the last probe, and only after a probe.
    bool shouldQuery(const std::string& mac);
    bool probed() const { return probed_; }

private:
    bool probed_ = false;
    std::set<std::string> queried_;
};

} // namespace provisioning
