// ampryx-cli provision: one-key set-up with the app's own transmitter. It broadcasts the
// Wi-Fi name, the password and this machine's Wi-Fi address as datagram lengths, keeps
// the phone's port 6000 open meanwhile, and once a module has acknowledged (its MAC is
// stored as "MacAdress") and then reported from the network (its address is stored as
// "MACIP") prints "MAC IP" and exits 0. Exit 1 when the time runs out first.
#pragma once

#include "phone/cli/cli_session.h"
#include "phone/provisioning/one_key_transmitter.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>
#include <optional>
#include <string>

class ProvisionSession final : public CliSession, private UdpEndpointDelegate {
public:
    using CliSession::CliSession;
    ~ProvisionSession() override;

    bool start() override;

private:
    void onTimeout() override;
    void acknowledged(const std::string& mac);
    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void udpSocketDidClose(UdpEndpoint& sock, const UdpError* error) override;

    std::unique_ptr<UdpEndpoint> endpoint_;
    provisioning::OneKeyTransmitter transmitter_;
    // Work the transmitter thread posts to the event loop checks this first: the session
    // may be gone by the time it runs.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<std::string> mac_; // set once a module acknowledged
};
