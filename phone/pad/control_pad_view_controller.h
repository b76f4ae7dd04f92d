// The app's main screen: eight channel buttons with the channel names beneath, all-on
// and all-off. A tap goes out over the TCP link (direct mode) or in a relay envelope by
// UDP to the relay server (relay mode); the buttons redraw from the control state after
// every TCP read, and from the pad's own states after a UDP status reply. Pulling the
// pad down asks the module for its states. The bytes come from ControlPadCommands; this
// screen only lays out, draws, and hands bytes to the link or the endpoint.
#pragma once

#include "phone/pad/control_pad_commands.h"
#include "phone/pad/refresh_table_header_view.h"
#include "phone/platform/delayed_perform.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/screen.h"
#include "phone/transport/udp_endpoint.h"

#include <array>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;

class ControlPadViewController final : public Screen,
                                       private UdpEndpointDelegate,
                                       private RefreshTableHeaderDelegate {
    Q_OBJECT
public:
    static constexpr const char* kUpdateControlPadView = kUpdateControlPadViewNotification;
    static constexpr const char* kButtonIsLocal = kButtonIsLocalNotification;
    static constexpr const char* kMacKey = ControlDataObject::kModuleMacKey;

    explicit ControlPadViewController(QWidget* parent = nullptr);
    ~ControlPadViewController() override;

    // The action of every button: 0..7 a channel, 1001 all on, 1003 all off.
    void switchButtonWasClicked(int tag);
    // Broadcasts the discovery probe from this machine's Wi-Fi address.
    void search();
    // Redraws every channel button and label from the control state.
    void updateTableView();

    // For tests and the app: what the screen shows.
    QPushButton* switchButton(int index) const;
    QLabel* switchLabel(int index) const;
    QString imageOfButton(int index) const; // the image name last put on the button
    bool isLocal() const { return commands_.isLocal; }
    bool isReloading() const { return _reloading; }
    RefreshTableHeaderView* refreshHeader() const { return _refreshHeaderView; }
    UdpEndpoint* udpSocket() const { return udpSocket_.get(); }
    ControlPadCommands& commandsForTest() { return commands_; }

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    void btnIsLocal(bool relayMode);
    void updateView();
    void send(const PadSend& s);
    void setButtonImage(int index, const QString& name);
    void doneLoadingTableViewData();

    void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                 const std::vector<std::uint8_t>& address) override;
    void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView* header) override;
    bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView* header) override;
    QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView* header) override;

    ControlPadCommands commands_;
    std::unique_ptr<UdpEndpoint> udpSocket_;
    std::array<QPushButton*, relay::kChannelCount> switchButtonList{};
    std::array<QLabel*, relay::kChannelCount> switchLableList{};
    std::array<QString, relay::kChannelCount> buttonImages_;
    QString imageOnStr;
    bool _reloading = false;
    RefreshTableHeaderView* _refreshHeaderView = nullptr;
    QScrollArea* table_ = nullptr;
    DelayedPerform pendingSearch_;
    DelayedPerform pendingRefresh_;

    long controlTabWidth = 0;
    long controlTabHeight = 0;
    long controlTabWidthFree = 0;
    long controlTabHeightFree = 0;
};
