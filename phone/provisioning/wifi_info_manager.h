// The phone's own Wi-Fi connection: its IPv4 address, which the discovery probe and
// provisioning tell the module, and the name of the network it is joined to.
//
// On Linux the Wi-Fi interface is the machine's first wireless interface (one with a
// "wireless" entry under /sys/class/net). AMPRYX_WIFI_INTERFACE names another interface
// instead and AMPRYX_WIFI_SSID gives the network name outright, so the app and the
// tests can run in a simulation namespace whose "Wi-Fi" is a veth pair.
//
// Holds no state; safe to call from any thread (the one-key transmitter asks too).
#pragma once

#include <string>

struct ifaddrs;

class WifiInfoManager {
public:
    static constexpr const char* kInterfaceVariable = "AMPRYX_WIFI_INTERFACE";
    static constexpr const char* kSsidVariable = "AMPRYX_WIFI_SSID";

    static WifiInfoManager& sharedInstance();

    // Dotted IPv4 address of the Wi-Fi interface; "" when it has none (an IPv6-only
    // interface counts as none), there is no Wi-Fi interface, or the list is unreadable.
    std::string getIPAddress() const;

    // SSID of the network the Wi-Fi interface is joined to; "" when not joined or it
    // cannot be read.
    std::string ssidForConnectedNetwork() const;

    // The interface both questions are about; "" when the machine has none.
    static std::string wifiInterfaceName();

    // The last IPv4 address of `interfaceName` in an interface list; "" when none.
    static std::string ipv4AddressIn(const ifaddrs* list, const std::string& interfaceName);

private:
    WifiInfoManager() = default;

    int _status = 0; // kept for the app's own bookkeeping; nothing reads it yet
};
