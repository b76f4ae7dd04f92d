// "新增设备": one-key set-up of a new module. The phone must already be on the network
// the module is to join. 开始配置 hands the network name, the trimmed password and the
// phone's address to the one-key transmitter (its own thread; the texts are read here, on
// the GUI thread, and copies go over), shows the two rings and counts the seconds. The
// module's acknowledgement stores its MAC as "MacAdress"; a discovery reply from that
// module, on the phone's port 6000 while the screen is on screen, stores its address as
// "MACIP". Without an answer the attempt times out after the 62nd second.
//
// The transmitter is the app's one: an attempt goes on after the user leaves the screen
// (a module that answers late is still recorded), a new attempt ends and joins the one
// before it, and the app ends and joins the last one when it quits. An answer that comes
// after the screen is gone only stores the MAC. GUI thread only.
#pragma once

#include "phone/platform/delayed_perform.h"
#include "phone/platform/progress_rings.h"
#include "phone/platform/screen.h"
#include "phone/transport/udp_endpoint.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class TextField;

namespace provisioning {
class OneKeyTransmitter;
}

class AddNewViewController final : public Screen, private UdpEndpointDelegate {
    Q_OBJECT
public:
    static constexpr const char* kStartTitle = "开始配置";
    static constexpr const char* kRunningTitle = "配置中，请耐心等待...此过程可能需要60秒";
    static constexpr const char* kDoneTitle = "连 接";
    static constexpr const char* kSucceededText = "添加设备成功";
    static constexpr const char* kTimedOutText = "添加设备超时";
    // The countdown shows 1 s to 61 s; its 62nd step is the time-out.
    static constexpr int kLastCountedSecond = 61;
    static constexpr double kTimedOutTextSeconds = 2.0;
    // The green ring fills over a minute, the time a module needs at most.
    static constexpr int kRingDurationMs = 60000;

    explicit AddNewViewController(QWidget* parent = nullptr);
    ~AddNewViewController() override;

    // The start button's action.
    void connectDevice();
    // One countdown step.
    void timeOut();

    // The app's transmitter, shared by every one-key screen; it lives until the app quits.
    static provisioning::OneKeyTransmitter& sharedTransmitter();
    // The countdown's step, 1 s; tests shorten it. Applies to attempts started later.
    static void setCountdownStepSecondsForTest(double seconds);

    TextField* textSSID() const { return textSSID_; }
    TextField* textPSW() const { return textPSW_; }
    QLabel* timelabel() const { return timelabel_; }
    QPushButton* btnConnect() const { return btnConnect_; }
    ProgressRings* rings() const { return rings_; }
    int timeoutCount() const { return timeout_; }
    const std::optional<std::string>& macAdress() const { return macAdress_; }
    UdpEndpoint* udpSocket() const { return udpSocket_.get(); }

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    struct Attempt;

    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    // On the GUI thread, from the transmitter's acknowledgement of `attempt`.
    static void acknowledged(const std::shared_ptr<Attempt>& attempt, const std::string& mac);
    void showSucceeded(const std::string& mac);
    void endAttempt();
    void setButtonTitle(const char* title);

    TextField* textSSID_ = nullptr;
    TextField* textPSW_ = nullptr;
    QLabel* timelabel_ = nullptr;
    QPushButton* btnConnect_ = nullptr;
    QPointer<ProgressRings> rings_;
    int timeout_ = 0;
    DelayedPerform timeOutStep_;
    std::optional<std::string> macAdress_;
    std::unique_ptr<UdpEndpoint> udpSocket_;
    // The attempt this screen runs, shared with the transmitter's handlers.
    std::shared_ptr<Attempt> attempt_;
};
