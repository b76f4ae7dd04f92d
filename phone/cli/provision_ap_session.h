// ampryx-cli provision-ap: soft-AP set-up, for a machine joined to the module's own
// access point. It broadcasts the set-up probe (again every 2 s until answered), takes
// the MAC from the module's discovery reply (stored as "MacAdress"), queries the module
// once, sends the configuration command with the home network's name and password, and
// prints the MAC once the command has left. Exit 1 when no module answers in time.
#pragma once

#include "phone/cli/cli_session.h"
#include "phone/provisioning/soft_ap_datagrams.h"
#include "phone/transport/udp_endpoint.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <string>

class ProvisionApSession final : public CliSession, private UdpEndpointDelegate {
public:
    // The app sends its probe twice, 2 s apart; we go on at that pace until answered.
    static constexpr int kProbeIntervalMs = 2000;

    using CliSession::CliSession;
    ~ProvisionApSession() override;

    bool start() override;

private:
    enum Tag : long { kProbeTag, kQueryTag, kConfigurationTag };

    void onTimeout() override;
    void send(std::vector<std::uint8_t> datagram, std::uint16_t port, Tag tag);
    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void udpSocketDidSendDataWithTag(UdpEndpoint& sock, long tag) override;
    void udpSocketDidNotSendDataWithTag(UdpEndpoint& sock, long tag,
                                        const UdpError& error) override;
    void udpSocketDidClose(UdpEndpoint& sock, const UdpError* error) override;

    std::unique_ptr<UdpEndpoint> endpoint_;
    QTimer probeTimer_;
    provisioning::QueryGate gate_;
    std::optional<std::string> mac_;
};
