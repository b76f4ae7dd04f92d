// The server settings screen: the module's host and port for the TCP link, and its MAC,
// shown but not typed (it comes from provisioning). "刷新IP" broadcasts the pad's
// discovery probe; the reply of the module whose MAC equals the stored one, exactly,
// gives the host, which is stored as "MACIP" at once. "确定" stores the host, the port and
// the MAC, saves them and reopens the TCP link to the host; leaving any other way keeps
// nothing but a host discovery found.
//
// The screen holds the phone's port 6000 while it is on screen (the pad has let it go),
// with an endpoint of its own that it closes when it leaves and replaces, as a closed
// endpoint cannot be opened again, when it comes back.
#pragma once

#include "phone/platform/table_screen.h"
#include "phone/platform/text_field.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>
#include <optional>
#include <string>

class SwipeGestureRecognizer;

class ConfigServerViewController final : public TableScreen, private UdpEndpointDelegate {
    Q_OBJECT
public:
    static constexpr int kHostTag = 300;
    static constexpr int kPortTag = 301;
    static constexpr int kMacTag = 302;
    static constexpr const char* kSearchTitle = "刷新IP";

    explicit ConfigServerViewController(QWidget* parent = nullptr);
    ~ConfigServerViewController() override;

    // The pad's discovery, on this screen's endpoint.
    void searchIP();
    void updateTextfieldValue(TextField* field);

    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<std::string>& serverPort() const { return serverPort_; }
    const std::optional<std::string>& serverMac() const { return serverMac_; }
    UdpEndpoint* udpSocket() const { return udpSocket_.get(); }
    TextField* textFieldIP() const { return textFieldIP_; }
    TextField* tfMAC() const { return tfMAC_; }

protected:
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    int numberOfSectionsInTableView() override;
    int numberOfRowsInSection(int section) override;
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) override;
    void didSelectRowAtIndexPath(IndexPath indexPath) override;

private:
    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void confirm(IndexPath indexPath);

    std::optional<std::string> serverIp_;
    std::optional<std::string> serverPort_;
    std::optional<std::string> serverMac_;
    std::unique_ptr<UdpEndpoint> udpSocket_;
    TextField* textFieldIP_ = nullptr;
    TextField* tfMAC_ = nullptr;
};
