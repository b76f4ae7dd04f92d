// The PC tool's main window: caption, menu and toolbar 128, status bar, and a splitter
// with the device tree (CLeftView) on the left and the console (CZelkorView) on the right.
// It owns the device list of devconfig.ini and the device dialog, and runs the add, edit
// and delete commands with their refusals while a board is connected.
//
// m_bConnected is the connected flag the refusals and the tree's popup read; the link
// that sets it arrives with the console, and until then the connect and disconnect
// commands stay greyed. GUI thread only, except the flag, which a monitor thread will
// read.
#pragma once

#include "pctool/console/console_host.h"
#include "pctool/registry/device_list.h"

#include <QMainWindow>

#include <atomic>
#include <string>

class CDeviceDlg;
class CLeftView;
class CZelkorView;
class QAction;
class QLabel;
class QSplitter;
class QToolBar;

class CMainFrame : public QMainWindow, public ConsoleHost {
public:
    static constexpr const char* kCaption = "继电器集控管理系统V1.0";
    static constexpr const char* kRefuseEditWhileConnected = "请先断开连接，再添加设备!";
    static constexpr const char* kRefuseDeleteWhileConnected = "正在监控中，无法删除!";
    static constexpr const char* kBoardGone = "该设备已被删除，修改没有保存!";
    static constexpr int kLeftPaneWidth = 300;
    static constexpr int kRightPaneWidth = 808;
    static constexpr int kToolButtonWidth = 39;
    static constexpr int kToolButtonHeight = 36;
    // "退出系统" ends the program with this code, as the Windows tool did; scripts that
    // start the tool may rely on it.
    static constexpr int kExitCode = 1;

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

    // Connect and disconnect arrive with the console; until then they do nothing and their
    // commands stay greyed.
    bool LinkCommandsAvailable() const { return false; }
    int ConnectSelected() { return 0; }
    void Disconnect() {}

    // What the console panel asks of the frame. Switching arrives with the link; until
    // then no board is ever connected and the two commands do nothing.
    bool isConnected() const override { return m_bConnected.load() != 0; }
    void ToggleRelay(int /*controlId*/, int /*on*/) override {}
    void SetAllRelays(int /*on*/) override {}
    std::string DeviceConfigPath() const override { return m_devices.path(); }

    CDeviceList& deviceList() { return m_devices; }
    CLeftView* leftView() const { return m_leftView; }
    CZelkorView* rightView() const { return m_rightView; }
    // The device dialog once created (first add or edit), else nullptr.
    CDeviceDlg* deviceDialog() const { return m_deviceDlg; }
    bool autoLink() const { return m_autoLink != 0; }

protected:
    bool event(QEvent* event) override;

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

    CDeviceList m_devices;
    CLeftView* m_leftView = nullptr;
    CZelkorView* m_rightView = nullptr;
    QSplitter* m_splitter = nullptr;
    QToolBar* m_toolBar = nullptr;
    CDeviceDlg* m_deviceDlg = nullptr;
    QAction* m_autoLinkAction = nullptr;
    int m_autoLink = 0;
};
