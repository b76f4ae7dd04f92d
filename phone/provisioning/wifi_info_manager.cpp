/*
 * Finds the Wi-Fi interface, either from an environment variable or as the first name, in sorted
 * order under /sys/class/net, that has a wireless entry. It then reads that interface's IPv4
 * address and SSID. Each call looks again; nothing is stored in the shared instance.
 */
#include "phone/provisioning/wifi_info_manager.h"

#include "phone/platform/connected_network.h"

#include "common/log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr const char* kTag = "WifiInfoManager";
constexpr const char* kNetClassDir = "/sys/class/net";

std::string environment(const char* name, bool* isSet = nullptr) {
    // isSet tells an unset variable from one set to empty; both return "".
    const char* value = std::getenv(name);
    if (isSet != nullptr) {
        *isSet = value != nullptr;
    }
    return value != nullptr ? value : "";
}

} // namespace

WifiInfoManager& WifiInfoManager::sharedInstance() {
    static WifiInfoManager instance;
    return instance;
}

std::string WifiInfoManager::wifiInterfaceName() {
    // A variable set to empty falls through to the scan.
    if (std::string named = environment(kInterfaceVariable); !named.empty()) {
        return named;
    }
    // Interfaces in name order, so "the first" is the same on every call.
    std::error_code ec;
    std::vector<std::string> wireless;
    // With the error-code form, an unreadable directory yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(kNetClassDir, ec)) {
        if (std::filesystem::exists(entry.path() / "wireless", ec)) {
            wireless.push_back(entry.path().filename().string());
        }
    }
    std::sort(wireless.begin(), wireless.end());
    return wireless.empty() ? "" : wireless.front();
}

std::string WifiInfoManager::ipv4AddressIn(const ifaddrs* list, const std::string& interfaceName) {
    std::string found;
    // Entries of other families or interfaces, and those without an address or a name, are
    // skipped.
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr ||
            interfaceName != a->ifa_name) {
            continue;
        }
        // A later address of the same interface replaces an earlier one.
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            found = text;
        }
    }
    return found;
}

std::string WifiInfoManager::getIPAddress() const {
    const std::string name = wifiInterfaceName();
    if (name.empty()) {
        return "";
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        common::logLine(kTag, "cannot read the interface list: %s", std::strerror(errno));
        return "";
    }
    std::string address = ipv4AddressIn(list, name);
    // Freed only after the address was copied into a string.
    freeifaddrs(list);
    return address;
}

std::string WifiInfoManager::ssidForConnectedNetwork() const {
    bool overridden = false;
    std::string ssid = environment(kSsidVariable, &overridden);
    // A variable that is set, even to empty, is taken as the SSID without asking the platform.
    if (!overridden) {
        const std::string name = wifiInterfaceName();
        ssid = name.empty() ? "" : connectedNetworkSsid(name);
    }
    // The log shows "{}" for no SSID, else the SSID in braces.
    const std::string info = ssid.empty() ? "{}" : "{SSID = \"" + ssid + "\";}";
    common::logLine(kTag, "SSID == %s  info === %s", ssid.c_str(), info.c_str());
    return ssid;
}
