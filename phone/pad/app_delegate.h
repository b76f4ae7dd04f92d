// The app's lifecycle: creates the control state, the store (which loads the saved
// settings into it) and the TCP link at launch and opens the link; closes it when the
// app goes to the background and, after saving the server settings, opens it again
// when it comes back. It also owns one UDP endpoint, which it never binds: the screens'
// endpoints hold the phone's port 6000.
#pragma once

#include "phone/platform/app_lifecycle_delegate.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>

class AppDelegate final : public AppLifecycleDelegate, private UdpEndpointDelegate {
public:
    AppDelegate() = default;
    ~AppDelegate() override;

    // The launch sequence; true, as the platform expects.
    bool didFinishLaunching();
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;

    UdpEndpoint* udpSocket() const { return udpSocket_.get(); }

private:
    void connectLink();

    std::unique_ptr<UdpEndpoint> udpSocket_;
};
