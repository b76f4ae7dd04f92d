// Which Wi-Fi network an interface is joined to, asked of the kernel's wireless
// configuration interface (nl80211 over generic netlink). The question needs no
// privileges: it reads the interface's current state, as any user's tools do.
#pragma once

#include <string>

// The SSID the interface is associated with; "" when it is not joined, is no wireless
// interface, or the kernel cannot be asked (a line in the log says why).
std::string connectedNetworkSsid(const std::string& interfaceName);
