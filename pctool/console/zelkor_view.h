// The console panel (form 101), the right-hand pane of the main window: the labels of the
// connected board, one indicator per output DO1..DO16 with its name, and the buttons that
// act on the board. It asks its host (the main frame) for everything that touches the
// board, and refuses board buttons while no board is connected and channel buttons while
// it has no board at all. GUI thread only: the host hands polled masks over to this
// thread before calling SetRelayMask.
#pragma once

#include "pctool/platform/resource_ids.h"
#include "pctool/registry/device_list.h"

#include <QScrollArea>

#include <array>
#include <cstdint>

class CIniFile;
class CRelayIndicator;
class ConsoleHost;
class QLabel;

class CZelkorView : public QScrollArea {
public:
    static constexpr const char* kRefuseNotConnected = "设备还没连接!";
    static constexpr const char* kRefuseNoDevice = "还没选择设备!";
    // The form's width: the pane the main frame gives the panel shows it whole.
    static constexpr int kFormWidth = 800;

    CZelkorView(ConsoleHost& host, QWidget* parent = nullptr);

    // Reloads labels, channel names and indicators for m_deviceIndex / m_device. The
    // host calls it after setting both on every successful connect.
    void RefreshPanel();

    // Shows the output word (bit k = DO(k+1), 1 = closed) on the sixteen indicators;
    // only those whose state changed are repainted.
    void SetRelayMask(std::uint16_t mask);

    // 1-based position of the board of the last successful connect; 0 before any. Kept
    // by a disconnect, so naming and trigger settings stay possible for that board.
    int m_deviceIndex = 0;
    // A copy of that board's record, for the labels.
    DeviceRecord m_device;

    // Button handlers.
    void OnReadLogic();
    void OnClearLogic();
    void OnSetTime();
    void OnReadInfo();
    void OnAllRelaysClosed();
    void OnAllRelaysOpen();
    // n = 1..16. Each opens its modal dialog for DO n of the panel's board, which stores
    // what 确定 hands it in the board's section at once.
    void OnChannelName(int n);
    void OnChannelSettings(int n);

    CRelayIndicator* indicator(int channel) const { return m_indicators[channel]; }

protected:
    bool event(QEvent* event) override;

private:
    QWidget* BuildForm();
    QWidget* BuildBoardBox();
    QWidget* BuildLogicBox();
    QWidget* BuildOutputBox();
    // Show "设备还没连接!" and return true when no board is connected.
    bool RefuseWithoutBoard();
    // Show "还没选择设备!" and return true before the first connect.
    bool RefuseWithoutDevice();
    // The captions of the sixteen name labels from devconfig.ini.
    void LoadChannelNames();
    // Puts a channel's name on its label and tooltip, as plain text.
    void ShowChannelName(QLabel* nameLabel, const QString& name);
    // Tells the user devconfig.ini could not be written, and why.
    void ShowSaveFailure(const CIniFile& ini);
    QLabel* label(int id) const;
    // One board request at a time: 读设备逻辑, 清空设备逻辑, 设置时间 and 读设备信息 are greyed
    // from a click until its request has ended, so that no second request queues behind
    // it, and no outcome of one turns up while another's progress window or list is up.
    void SetBoardBusy(bool busy);
    // After 读设备逻辑, whatever became of the upload: the logic list on the table.
    void ShowLogicList();

    ConsoleHost& m_host;
    std::array<CRelayIndicator*, ids::kChannelCount> m_indicators{};
    bool m_boardBusy = false;
};
