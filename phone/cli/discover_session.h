// ampryx-cli discover: broadcasts the discovery probe built from this machine's Wi-Fi
// address, as the pad does when it comes on screen, and lists every module that
// answers as "MAC IP" until the time is up.
#pragma once

#include "phone/cli/cli_session.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>
#include <set>
#include <string>

class DiscoverSession final : public CliSession, private UdpEndpointDelegate {
public:
    using CliSession::CliSession;
    ~DiscoverSession() override;

    bool start() override;

private:
    void onTimeout() override;
    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void udpSocketDidNotSendDataWithTag(UdpEndpoint& sock, long tag,
                                        const UdpError& error) override;
    void udpSocketDidClose(UdpEndpoint& sock, const UdpError* error) override;

    std::unique_ptr<UdpEndpoint> endpoint_;
    std::set<std::string> listed_; // "MAC IP" lines already printed
};
