/*
 * Asks the kernel's nl80211 family, over generic netlink, for one interface's state and extracts
 * the SSID it reports. connectedNetworkSsid first turns the name into an index, connects a socket
 * and resolves the family's runtime id. It then builds a GET_INTERFACE request carrying that index
 * and installs onInterface as the callback for valid replies, pointing it at a local string.
 * Finally it sends the request and receives the reply. Each failure logs and returns "". The
 * unique_ptr deleters free the socket and message on every return.
 */
#include "phone/platform/connected_network.h"

#include "common/log.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>

#include <memory>

namespace {

constexpr const char* kTag = "ConnectedNetwork";
constexpr const char* kWirelessFamily = "nl80211";

struct SocketDeleter {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct MessageDeleter {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};

int onInterface(nl_msg* msg, void* arg) {
    auto* ssid = static_cast<std::string*>(arg);
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    // Indexed by attribute type, hence MAX + 1 slots; zero-initialised so an attribute absent from
    // the reply reads as null.
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    if (nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                  nullptr) < 0) {
        // NL_SKIP drops this reply without failing the receive, so the caller still returns the
        // empty string.
        return NL_SKIP;
    }
    // The kernel includes the SSID only while a station interface is associated.
    if (nlattr* a = attrs[NL80211_ATTR_SSID]) {
        // Copied by length because the SSID is raw bytes with no terminating zero; it may hold any
        // byte value.
        ssid->assign(static_cast<const char*>(nla_data(a)), static_cast<std::size_t>(nla_len(a)));
    }
    return NL_OK;
}

} // namespace

std::string connectedNetworkSsid(const std::string& interfaceName) {
    // if_nametoindex returns 0 for a name with no interface, which is why 0 is the failure value.
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        common::logLine(kTag, "no interface named %s", interfaceName.c_str());
        return "";
    }
    std::unique_ptr<nl_sock, SocketDeleter> sock(nl_socket_alloc());
    if (!sock || genl_connect(sock.get()) < 0) {
        common::logLine(kTag, "cannot open a netlink socket");
        return "";
    }
    // The family's numeric id is assigned by the kernel at run time, so it is looked up by name; a
    // negative value is a libnl error code.
    const int family = genl_ctrl_resolve(sock.get(), kWirelessFamily);
    if (family < 0) {
        common::logLine(kTag, "the kernel has no wireless configuration interface: %s",
                        nl_geterror(family));
        return "";
    }
    std::unique_ptr<nl_msg, MessageDeleter> msg(nlmsg_alloc());
    if (!msg ||
        genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, NL80211_CMD_GET_INTERFACE,
                    0) == nullptr ||
        nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, index) < 0) {
        common::logLine(kTag, "cannot build the interface query");
        return "";
    }
    std::string ssid;
    // Installed before sending, and the pointer to the local `ssid` is only used during the
    // receive below, while it is still alive.
    nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, onInterface, &ssid);
    if (const int sent = nl_send_auto(sock.get(), msg.get()); sent < 0) {
        common::logLine(kTag, "cannot ask about %s: %s", interfaceName.c_str(), nl_geterror(sent));
        return "";
    }
    if (const int received = nl_recvmsgs_default(sock.get()); received < 0) {
        // A wired or virtual interface is refused here: it has no wireless state.
        common::logLine(kTag, "%s: %s", interfaceName.c_str(), nl_geterror(received));
        return "";
    }
    return ssid;
}
