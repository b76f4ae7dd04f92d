// One command of ampryx-cli in relay mode: the frame goes in a relay envelope, by UDP
// from the phone's port 6000, to the relay server, and the module's status reply comes
// back to that port, as it does for the pad in relay mode.
#pragma once

#include "phone/cli/cli_session.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>

class RelaySession final : public CliSession, private UdpEndpointDelegate {
public:
    RelaySession(const CliOptions& options, relay::MacAddress mac, std::FILE* out, std::FILE* err);
    ~RelaySession() override;

    bool start() override;

private:
    void onTimeout() override;
    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void udpSocketDidNotSendDataWithTag(UdpEndpoint& sock, long tag,
                                        const UdpError& error) override;
    void udpSocketDidClose(UdpEndpoint& sock, const UdpError* error) override;
    std::string server() const;

    const relay::MacAddress mac_;
    std::unique_ptr<UdpEndpoint> endpoint_;
};
