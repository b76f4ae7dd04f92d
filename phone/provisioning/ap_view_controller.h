// "AP配置": set-up of a new module through the module's own access point. The user puts
// the module into access-point mode, joins the phone to its network, comes back, types
// the home network's name and password, and the screen broadcasts the configuration
// command that carries both. On the way it probes the module, records its MAC from the
// module's discovery reply as "MacAdress" and queries it ("AT@", at most once per module
// per set-up probe), and sends "PSTU" to port 4002.
//
// Three faces: the instruction panel (the phone is not on "Vexor" as the screen comes
// into view), the one-row list (on "Vexor", or after the configuration panel was
// cancelled) and the configuration panel (after the row was tapped).
//
// Every datagram goes through one endpoint on the phone's port 6000: a fresh one each
// time the screen comes into view, closed when it leaves. Nothing here waits on the GUI
// thread: the pauses are one-shot timers, and after the configuration command the screen
// leaves once the endpoint reports the send (or after a short bound). GUI thread only.
#pragma once

#include "phone/platform/delayed_perform.h"
#include "phone/platform/screen.h"
#include "phone/provisioning/soft_ap_datagrams.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class TableViewCell;
class TextField;

class APViewController final : public Screen, private UdpEndpointDelegate {
    Q_OBJECT
public:
    static constexpr const char* kInstructionText =
        "1. 软AP连接方式，请长按插座按钮，看到灯从快闪，然后进入慢闪状态，然后松开 "
        "\n\n2.确认后请手动连接Vexor网络！";
    static constexpr const char* kWrongNetworkText =
        "请进入设置:无线局域网:选择WiFi:连接Vexor.setup";
    static constexpr const char* kMissingFieldsText = "请输入WiFi名和密码";
    static constexpr const char* kRowText = "点击输入wifi名和wifi密码";
    // The second set-up probe on "Vexor", and the read probe after 确定: the module needs
    // the time to come up in set-up mode.
    static constexpr double kSecondProbeSeconds = 2.0;
    static constexpr double kReadApSeconds = 5.0;
    static constexpr double kReadApPauseSeconds = 1.0;
    // How long the screen waits for the configuration command to leave before it goes.
    static constexpr double kConfigureSendBoundSeconds = 1.0;

    explicit APViewController(QWidget* parent = nullptr);
    ~APViewController() override;

    // The actions of the screen's controls.
    void back();
    void determine();
    void cancle();
    void selectRow();
    void configure();
    void cancleConfigure();

    // The datagrams.
    void setUpAP();
    void readAP();
    void chaxunAP();
    void configureXieYi();

    QWidget* alertView() const { return alertView_; }
    QWidget* configureView() const { return configureView_; }
    QWidget* tableView() const { return tableView_; }
    TableViewCell* apCell() const { return apCell_; }
    QLabel* textView() const { return textView_; }
    QPushButton* determineButton() const { return determineButton_; }
    QPushButton* cancleButton() const { return cancleButton_; }
    TextField* wifiNameTextField() const { return wifiNameTextField_; }
    TextField* wifiPasswordTextField() const { return wifiPasswordTextField_; }
    QPushButton* configureButton() const { return configureButton_; }
    QPushButton* cancleConfigureButton() const { return cancleConfigureButton_; }
    const std::string& ssid() const { return ssid_; }
    const std::string& macAdress() const { return macAdress_; }
    int tagAdress() const { return tagAdress_; }
    UdpEndpoint* udpSocket() const { return udpSocket_.get(); }

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void udpSocketDidSendDataWithTag(UdpEndpoint& sock, long tag) override;
    void udpSocketDidNotSendDataWithTag(UdpEndpoint& sock, long tag,
                                        const UdpError& error) override;
    void broadcast(std::vector<std::uint8_t> datagram, std::uint16_t port, long tag);
    void readSsid();
    void showFace(QWidget* face);
    void leave();
    void placeViews();

    std::string ssid_;
    std::string macAdress_;
    int tagAdress_ = 0;
    provisioning::QueryGate queryGate_;
    std::unique_ptr<UdpEndpoint> udpSocket_;
    bool leaving_ = false;
    DelayedPerform leaveBound_;

    QWidget* alertView_ = nullptr;
    QLabel* textView_ = nullptr;
    QPushButton* determineButton_ = nullptr;
    QPushButton* cancleButton_ = nullptr;
    QWidget* configureView_ = nullptr;
    TextField* wifiNameTextField_ = nullptr;
    TextField* wifiPasswordTextField_ = nullptr;
    QPushButton* configureButton_ = nullptr;
    QPushButton* cancleConfigureButton_ = nullptr;
    QWidget* tableView_ = nullptr;
    TableViewCell* apCell_ = nullptr;
};
