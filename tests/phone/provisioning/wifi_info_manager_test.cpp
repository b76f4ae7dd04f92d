/*
 * Tests WifiInfoManager's IPv4 lookup and its environment overrides. FakeInterfaces builds an
 * ifaddrs chain in memory, so ipv4AddressIn can be checked against interface lists that no machine
 * has. The WifiInfoOverride fixture sets the interface and SSID variables inside each test and
 * unsets both in TearDown, so no test leaves them behind for the next. The namespace test runs
 * only when AMPRYX_NETNS is "1".
 */
#include "phone/provisioning/wifi_info_manager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// A hand-made interface list, shaped as getifaddrs returns one.
class FakeInterfaces {
public:
    // Returns *this so that one expression can chain several entries. A family other than AF_INET
    // or AF_INET6 never reads `address`, so nullptr may be passed for it.
    FakeInterfaces& add(const char* name, int family, const char* address) {
        Entry& e = entries_.emplace_back();
        e.name = name;
        e.family = family;
        if (family == AF_INET) {
            e.v4.sin_family = AF_INET;
            inet_pton(AF_INET, address, &e.v4.sin_addr);
        } else if (family == AF_INET6) {
            e.v6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, address, &e.v6.sin6_addr);
        } // any other family: an entry without an address, as for a link with none
        return *this;
    }

    // Linked up here, not in add(), so a copied list points into itself.
    const ifaddrs* list() {
        ifaddrs* next = nullptr;
        // Walks backwards so that each node's next is the node built just before it, which is its
        // successor. For entries A and B: B.next = nullptr, A.next = &B, and &A is returned. An
        // empty list returns nullptr.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            it->node.ifa_name = it->name.data();
            // Entries of other families get a null ifa_addr, as getifaddrs gives for a link with
            // no address.
            it->node.ifa_addr = it->family == AF_INET    ? reinterpret_cast<sockaddr*>(&it->v4)
                                : it->family == AF_INET6 ? reinterpret_cast<sockaddr*>(&it->v6)
                                                         : nullptr;
            it->node.ifa_next = next;
            next = &it->node;
        }
        return next;
    }

private:
    struct Entry {
        std::string name;
        int family = AF_UNSPEC;
        ifaddrs node{};
        sockaddr_in v4{};
        sockaddr_in6 v6{};
    };
    // A deque keeps earlier entries in place when more are added, so the reference taken in add()
    // and the pointers set by an earlier list() stay valid.
    std::deque<Entry> entries_;
};

TEST(WifiInfoManager, PicksTheLastIpv4AddressOfTheWifiInterfaceOnly) {
    struct Case {
        const char* what;
        FakeInterfaces interfaces;
        const char* expected;
    };
    std::vector<Case> cases;
    cases.push_back({"IPv4 on the interface",
                     FakeInterfaces().add("wlan0", AF_INET, "192.168.4.23"), "192.168.4.23"});
    cases.push_back({"IPv6 only", FakeInterfaces().add("wlan0", AF_INET6, "fe80::1"), ""});
    // AF_UNSPEC takes neither branch in add(), so the node has no address at all.
    cases.push_back({"no address at all", FakeInterfaces().add("wlan0", AF_UNSPEC, nullptr), ""});
    // Names are matched exactly: "wlan1" and "wlan00" are skipped, and wlan0 has only an IPv6
    // address, so the result is empty.
    cases.push_back({"another interface's address is ignored",
                     FakeInterfaces()
                         .add("wlan1", AF_INET, "10.0.0.7")
                         .add("wlan0", AF_INET6, "fe80::1")
                         .add("wlan00", AF_INET, "10.0.0.8"),
                     ""});
    // Both wlan0 entries are IPv4 and the later one wins, while eth0 between them is ignored.
    cases.push_back({"a later address replaces an earlier one",
                     FakeInterfaces()
                         .add("wlan0", AF_INET, "192.168.4.23")
                         .add("eth0", AF_INET, "10.1.1.1")
                         .add("wlan0", AF_INET, "192.168.4.99"),
                     "192.168.4.99"});
    cases.push_back({"empty list", FakeInterfaces(), ""});
    // A non-const reference, because list() relinks each case's nodes into its own storage.
    for (auto& c : cases) {
        EXPECT_EQ(WifiInfoManager::ipv4AddressIn(c.interfaces.list(), "wlan0"), c.expected)
            << c.what;
    }
}

class WifiInfoOverride : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv(WifiInfoManager::kInterfaceVariable);
        unsetenv(WifiInfoManager::kSsidVariable);
    }
    void useInterface(const char* name) { setenv(WifiInfoManager::kInterfaceVariable, name, 1); }
};

TEST_F(WifiInfoOverride, NamedInterfaceGivesItsAddressAndAMissingOneNothing) {
    const WifiInfoManager& wifi = WifiInfoManager::sharedInstance();
    // setenv overwrites, so the second useInterface below replaces this name.
    useInterface("lo");
    EXPECT_EQ(WifiInfoManager::wifiInterfaceName(), "lo");
    EXPECT_EQ(wifi.getIPAddress(), "127.0.0.1");
    useInterface("ampryx-none0");
    // An interface that does not exist gives an empty string.
    EXPECT_EQ(wifi.getIPAddress(), "");
}

TEST_F(WifiInfoOverride, InTheTestNamespaceThePhoneSideOfTheVethIsTheWifi) {
    if (const char* ns = std::getenv("AMPRYX_NETNS"); ns == nullptr || std::string(ns) != "1") {
        GTEST_SKIP() << "needs the namespace of scripts/netns";
    }
    useInterface("ampryx0");
    EXPECT_EQ(WifiInfoManager::sharedInstance().getIPAddress(), "10.77.0.1");
    useInterface("ampryx1");
    EXPECT_EQ(WifiInfoManager::sharedInstance().getIPAddress(), "10.77.0.2");
}

TEST_F(WifiInfoOverride, SsidComesFromTheOverrideOrIsEmptyOffWifi) {
    const WifiInfoManager& wifi = WifiInfoManager::sharedInstance();
    // The override is returned as it stands, with its space and its non-ASCII characters.
    setenv(WifiInfoManager::kSsidVariable, "HomeNet 通道", 1);
    EXPECT_EQ(wifi.ssidForConnectedNetwork(), "HomeNet 通道");
    unsetenv(WifiInfoManager::kSsidVariable);
    // Loopback has no wireless state: the kernel is asked and the answer is "not joined".
    useInterface("lo");
    EXPECT_EQ(wifi.ssidForConnectedNetwork(), "");
    useInterface("ampryx-none0");
    EXPECT_EQ(wifi.ssidForConnectedNetwork(), "");
}

} // namespace
