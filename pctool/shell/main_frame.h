// The PC tool's main window: caption, menu and toolbar 128, status bar, and a splitter
// with the device tree (CLeftView) on the left and the console (CZelkorView) on the right.
// It owns the device list of devconfig.ini and the device dialog, runs the add, edit and
// delete commands with their refusals while a board is connected, and owns the one
// connection to a board (CBoardConnection): connect, monitor, switching, disconnect, the
// auto link at start, and the exit.
//
// The GUI thread never waits for a board: the connect, every transaction and the close
// run on the connection's worker, the polls on its monitor; their results come back as
// queued calls. m_bConnected is the flag the refusals, the tree's popup and the panel read;
// written on the GUI thread only.
#pragma once

#include "pctool/console/console_host.h"
#include "pctool/console/progress_dlg.h"
#include "pctool/registry/device_list.h"
#include "pctool/shell/board_connection.h"
#include "pctool/shell/logic_dump.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CDeviceDlg;
class CLeftView;
class CZelkorView;
class QAction;
class QLabel;
class QSplitter;
class QTimer;
class QToolBar;

class CMainFrame : public QMainWindow, public ConsoleHost {
public:
    static constexpr const char* kCaption = "继电器集控管理系统V1.0";
    static constexpr const char* kRefuseEditWhileConnected = "请先断开连接，再添加设备!";
    static constexpr const char* kRefuseDeleteWhileConnected = "正在监控中，无法删除!";
    static constexpr const char* kBoardGone = "该设备已被删除，修改没有保存!";
    static constexpr const char* kRefuseWhileLinkBusy = "正在连接或断开设备，请稍后再试!";
    static constexpr int kLeftPaneWidth = 300;
    static constexpr int kRightPaneWidth = 808;
    static constexpr int kToolButtonWidth = 39;
    static constexpr int kToolButtonHeight = 36;
    // "退出系统" ends the program with this code, as the Windows tool did; scripts that
    // start the tool may rely on it.
    static constexpr int kExitCode = 1;
    static constexpr const char* kWifiConnectFailed = "连接wifi设备出错！";
    static constexpr const char* kSerialConnectFailed = "连接设备出错！";
    // %1: n of DO n.
    static constexpr const char* kPulsePeriodUnusable =
        "DO%1的点动周期不在1~255秒之间，没有发送，请在\"设置\"中重新设置!";
    // The auto link waits this long after start, so that the window is up first.
    static constexpr int kAutoLinkDelayMs = 1000;
    // The erase's question. Two lines joined by LF: the Windows tool joined them by CR LF,
    // which a Linux box would show as a stray character.
    static constexpr const char* kClearLogicCaption = "重要提醒";
    static constexpr const char* kClearLogicQuestion =
        "确定需要清除设备的逻辑记录吗？\n将会清除所有的逻辑数据!";

    // Idle -> Connecting -> Connected (or back to Idle on failure) -> Disconnecting ->
    // Idle. While connecting or disconnecting both link commands are greyed, so a second
    // connect cannot start.
    enum class LinkState { Idle, Connecting, Connected, Disconnecting };

    // devconfig.ini in `configDirectory`, or in the working directory when it is empty.
    // The file is created when it does not exist and the device list loaded.
    explicit CMainFrame(const std::string& configDirectory = std::string());
    ~CMainFrame() override;

    std::atomic<int> m_bConnected{0};

    // Command handlers.
    void OnAddDevice();
    void OnEditDevice();
    void OnDeleteDevice();
    void OnToggleAutoLink();
    void OnAppAbout();
    void OnAppExit();

    // Whether a connect or disconnect may be asked for now (none is under way).
    bool LinkCommandsAvailable() const {
        return m_linkState == LinkState::Idle || m_linkState == LinkState::Connected;
    }
    // Each returns 1 when a connect started (its outcome follows on the GUI thread: the
    // panel and the toolbar, or the failure message), 0 when there was nothing to connect
    // or a link is open or on its way.
    int ConnectFirstDevice();
    int ConnectSelected();
    int ConnectDevice(const std::string& name);
    // Starts the disconnect (nothing when not monitoring); the toolbar and the indicators
    // follow when the link is closed.
    void Disconnect();
    LinkState linkState() const { return m_linkState; }
    int monitoring() const { return m_connection->m_bMonitoring.load(); }
    const DeviceRecord& currentDevice() const { return m_currentDevice; }

    // What the console panel asks of the frame.
    bool isConnected() const override { return m_bConnected.load() != 0; }
    void ToggleRelay(int controlId, int on) override;
    // The click path's first step for channel k (0..15): when the panel's board has DO k+1
    // in pulse mode (devconfig.ini read afresh), sends only the pulse, on the worker, and
    // returns true; false for a level output. A stored period the board cannot take is
    // not sent: the user is told to set it again, and true says the click is done.
    bool SendPulseIfConfigured(int k);
    void SetAllRelays(int on) override;
    // While a connect or disconnect is under way no board command can run, and the tree
    // position the connect started from is held for its end (a change to the list would
    // point it at another board). Shows why and returns true then.
    bool RefuseWhileLinkBusy(QWidget* parent) override;
    void SyncDeviceTime(const ClockBlock& block, std::function<void()> done) override;
    void ReadDeviceInfo(std::function<void(std::optional<std::string>)> done) override;
    std::string DeviceConfigPath() const override { return m_devices.path(); }
    LogicTable& logicTable() override { return m_logicTable; }
    // A transfer asked for while another runs is refused: logged, and its `done` runs at
    // once (download: not ok), so that a caller waiting for it is never left waiting.
    void UploadLogic(int deviceIndex, std::function<void()> done) override;
    void DownloadLogic(std::function<void(bool ok)> done) override;
    void ClearDeviceLogic(std::function<void()> done) override;
    // The progress window of the transfer under way, else nullptr.
    CProgressDlg* progressDialog() const { return m_progress.data(); }

    // Tests: Wi-Fi boards on another port than the boards' own (a simulator on a port of
    // its choosing), and a trace of every frame of every link opened from now on.
    void setBoardTcpPort(int port) { m_boardTcpPort = port; }
    void setLinkTrace(CModbusLink::Trace trace) { m_connection->setTrace(std::move(trace)); }
    // Tests: the folder taken for the program's own, where the upload's dump goes first
    // (the executable's folder by default).
    void setProgramFolder(std::string folder) { m_programFolder = std::move(folder); }

    CDeviceList& deviceList() { return m_devices; }
    CLeftView* leftView() const { return m_leftView; }
    CZelkorView* rightView() const { return m_rightView; }
    // The device dialog once created (first add or edit), else nullptr.
    CDeviceDlg* deviceDialog() const { return m_deviceDlg; }
    bool autoLink() const { return m_autoLink != 0; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenu();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateClient();
    // Reloads the file into the device list and the tree, together, so that a tree
    // position is always a list position.
    void ReloadDevices(bool reportFailure = true);
    CDeviceDlg* EnsureDeviceDialog();
    bool OnDeviceDialogOk(const DeviceFields& fields);
    // Keeps an open edit pointing at its board after the board at `position` went.
    void DeviceDeleted(int position);
    void ShowFileError(const char* what);
    // The add, edit and delete commands: refused with `whileConnected` while a board is
    // connected, and while a connect or disconnect is under way.
    bool RefuseListChange(const char* whileConnected);

    // Connects the board at a list position through ConnectDevice; it becomes the
    // panel's board when the link is open, and a failed connect leaves the panel's as it
    // was.
    int ConnectPosition(int position, bool selectInTree);
    void OnConnectDone(const CBoardConnection::ConnectResult& result);
    void OnDisconnected();
    void OnAutoLinkTimer();
    // Greys or enables the two link commands for the state; the popup asks the same.
    void UpdateLinkCommands();
    // Both exit paths: no poll, no transaction and no link outlive the windows.
    void StopLinkForExit();
    // After the list was reloaded: the panel keeps its board only where that board still
    // is, else it has none (naming and trigger settings refuse until the next connect).
    void ResolvePanelDevice();
    // The clock and identity requests: the busy cursor and `what` on the status bar while
    // the board is asked. EndBoardQuery says whether the link it started on is still the
    // one open (no Disconnect or exit since), so that its outcome may be shown.
    void BeginBoardQuery(const char* what);
    bool EndBoardQuery(std::uint64_t generation);
    // A clock or identity request with no open link to run on: says why, returns true.
    bool RefuseBoardRequest();
    // The operation's own message ("同步时间成功!", "读时间出错!", ...).
    void ShowBoardOutcome(const OperationResult& result);
    // A timer-record transfer: the progress window up (false, and nothing shown, while
    // one runs already), then gone; the worker's progress reaches the bar here.
    bool BeginTransfer(const char* what);
    void EndTransfer();
    void ShowTransferProgress(int position, int maximum);
    // The worker's progress callback and stop predicate of a transfer.
    std::function<void(int, int)> TransferProgress();
    std::function<bool()> TransferStop();
    std::uint8_t slave() const { return static_cast<std::uint8_t>(m_currentDevice.ComAddr); }

    CDeviceList m_devices;
    CLeftView* m_leftView = nullptr;
    CZelkorView* m_rightView = nullptr;
    QSplitter* m_splitter = nullptr;
    QToolBar* m_toolBar = nullptr;
    CDeviceDlg* m_deviceDlg = nullptr;
    QAction* m_autoLinkAction = nullptr;
    int m_autoLink = 0;
    QTimer* m_autoLinkTimer = nullptr;
    QAction* m_connectAction = nullptr;
    QAction* m_disconnectAction = nullptr;

    // The board being (or last) connected; its ComMode and ComAddr pick the link and the
    // slave address.
    DeviceRecord m_currentDevice;
    LinkState m_linkState = LinkState::Idle;
    // Raised by every Disconnect and by the exit: a word polled before is not shown.
    std::uint64_t m_generation = 0;
    bool m_selectOnConnect = false;
    int m_connectPosition = 0;
    bool m_busyCursor = false;
    int m_boardTcpPort = CBoardConnection::kBoardTcpPort;
    // The board's timer records; GUI thread only.
    LogicTable m_logicTable;
    QPointer<CProgressDlg> m_progress;
    bool m_transferBusy = false;
    bool m_clearBusy = false;
    std::string m_programFolder = LogicDump::FolderBesideProgram();
    std::unique_ptr<CBoardConnection> m_connection;
};
