#include "pctool/shell/main_frame.h"

#include "common/log.h"
#include "pctool/console/zelkor_view.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/platform/window_messages.h"
#include "pctool/platform/zelkor_images.h"
#include "pctool/registry/channel_settings.h"
#include "pctool/registry/device_validation.h"
#include "pctool/shell/about_dlg.h"
#include "pctool/shell/device_dlg.h"
#include "pctool/shell/left_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

constexpr const char* kTag = "shell.main_frame";
constexpr int kPaneHeight = 600;
constexpr const char* kReady = "就绪";
constexpr const char* kConnecting = "正在连接设备";
constexpr const char* kDisconnecting = "正在断开连接...";
constexpr const char* kSyncingTime = "正在同步时间...";
constexpr const char* kReadingInfo = "正在读设备信息...";
constexpr const char* kReadingLogic = "正在读设备逻辑...";
constexpr const char* kWritingLogic = "正在下载逻辑...";
constexpr const char* kClearingLogic = "正在清空设备逻辑...";

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

CMainFrame::CMainFrame(const std::string& configDirectory)
    : m_connection(std::make_unique<CBoardConnection>([this](CBoardConnection::Task task) {
          // Runs on the GUI thread later; dropped with the frame.
          QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
      })) {
    withId(this, ids::kMainFrame);
    if (!configDirectory.empty()) {
        m_devices.UseDirectory(configDirectory);
    }
    // Created only when missing: a file that is there but unreadable keeps its boards.
    const bool created = m_devices.EnsureFileExists() != CDeviceList::Ensure::Failed;
    if (!created) {
        ShowFileError("无法创建设备配置文件");
    }

    setWindowTitle(utf8(kCaption));
    setWindowIcon(ZelkorIcon(ids::kMainFrame));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(screen->availableGeometry());
    }

    CreateMenu();
    CreateToolBar();
    CreateStatusBar();
    CreateClient();
    // Without a file the read fails too: one message about it is enough.
    ReloadDevices(created);

    m_autoLink = m_devices.ReadAutoLink() ? 1 : 0;
    m_autoLinkAction->setChecked(m_autoLink != 0);
    UpdateLinkCommands();
    if (m_autoLink != 0) {
        m_autoLinkTimer = new QTimer(this);
        m_autoLinkTimer->setSingleShot(true);
        connect(m_autoLinkTimer, &QTimer::timeout, this, &CMainFrame::OnAutoLinkTimer);
        m_autoLinkTimer->start(kAutoLinkDelayMs);
    }
}

CMainFrame::~CMainFrame() {
    // Before any child widget goes: the monitor must not outlive the panel it feeds.
    StopLinkForExit();
}

void CMainFrame::CreateMenu() {
    QMenu* system = menuBar()->addMenu(utf8("系统(&S)"));
    connect(asCommand(system->addAction(utf8("添加设备(&A)")), ids::kMenuAddDevice),
            &QAction::triggered, this, &CMainFrame::OnAddDevice);
    system->addSeparator();
    connect(asCommand(system->addAction(utf8("退出系统(&E)")), ids::kMenuExit), &QAction::triggered,
            this, &CMainFrame::OnAppExit);

    QMenu* view = menuBar()->addMenu(utf8("查看(&V)"));
    QAction* toolBar = asCommand(view->addAction(utf8("工具栏(&T)")), ids::kViewToolBar);
    QAction* statusBarItem = asCommand(view->addAction(utf8("状态栏(&S)")), ids::kViewStatusBar);
    m_autoLinkAction = asCommand(view->addAction(utf8("自动连接(&L)")), ids::kMenuAutoLink);
    for (QAction* item : {toolBar, statusBarItem, m_autoLinkAction}) {
        item->setCheckable(true);
    }
    toolBar->setChecked(true);
    statusBarItem->setChecked(true);
    connect(toolBar, &QAction::triggered, this, [this](bool on) { m_toolBar->setVisible(on); });
    connect(statusBarItem, &QAction::triggered, this,
            [this](bool on) { statusBar()->setVisible(on); });
    connect(m_autoLinkAction, &QAction::triggered, this, &CMainFrame::OnToggleAutoLink);
    // The check marks follow the bars however they were hidden (the toolbar's own menu).
    connect(view, &QMenu::aboutToShow, this, [this, toolBar, statusBarItem] {
        toolBar->setChecked(m_toolBar->isVisible());
        statusBarItem->setChecked(statusBar()->isVisible());
        m_autoLinkAction->setChecked(m_autoLink != 0);
    });

    QMenu* help = menuBar()->addMenu(utf8("帮助(&H)"));
    QAction* about = asCommand(help->addAction(utf8("关于 Zelkor(&A)...")), ids::kAppAbout);
    about->setIcon(ZelkorIcon(ids::kAppAbout));
    about->setIconVisibleInMenu(false);
    connect(about, &QAction::triggered, this, &CMainFrame::OnAppAbout);
}

void CMainFrame::CreateToolBar() {
    m_toolBar = new QToolBar(this);
    withId(m_toolBar, ids::kMainFrame);
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    auto button = [this](int id, const char* tip) {
        auto* action = asCommand(new QAction(ZelkorIcon(id), utf8(tip), this), id);
        action->setToolTip(utf8(tip));
        action->setStatusTip(utf8(tip));
        m_toolBar->addAction(action);
        if (QWidget* widget = m_toolBar->widgetForAction(action)) {
            widget->setFixedSize(kToolButtonWidth, kToolButtonHeight);
        }
        return action;
    };
    connect(button(ids::kToolAddDevice, "添加设备"), &QAction::triggered, this,
            &CMainFrame::OnAddDevice);
    m_toolBar->addSeparator();
    connect(button(ids::kToolEditDevice, "编辑设备信息"), &QAction::triggered, this,
            &CMainFrame::OnEditDevice);
    m_toolBar->addSeparator();
    m_connectAction = button(ids::kToolConnect, "连接设备");
    m_disconnectAction = button(ids::kToolDisconnect, "断开连接");
    connect(m_connectAction, &QAction::triggered, this, [this] {
        if (m_bConnected.load() == 0) {
            ConnectSelected();
        }
    });
    connect(m_disconnectAction, &QAction::triggered, this, [this] {
        if (m_bConnected.load() != 0) {
            Disconnect();
        }
    });
    m_disconnectAction->setEnabled(false);
    m_toolBar->addSeparator();
    // The menu's about command, so both stay one command.
    QAction* about = findCommand(menuBar(), ids::kAppAbout);
    about->setToolTip(utf8("关于"));
    m_toolBar->addAction(about);
    if (QWidget* widget = m_toolBar->widgetForAction(about)) {
        widget->setFixedSize(kToolButtonWidth, kToolButtonHeight);
    }
    // Pictures fill the button less a small rim, as the Windows bitmaps did.
    m_toolBar->setIconSize(QSize(kToolButtonWidth - 7, kToolButtonHeight - 6));
}

void CMainFrame::CreateStatusBar() {
    statusBar()->showMessage(utf8(kReady));
    // The keyboard's lock states cannot be read portably here; the panes keep their
    // place and show greyed.
    for (const char* pane : {"CAP", "NUM", "SCRL"}) {
        auto* indicator = new QLabel(utf8(pane));
        indicator->setEnabled(false);
        indicator->setAlignment(Qt::AlignCenter);
        indicator->setMinimumWidth(indicator->fontMetrics().horizontalAdvance("SCRL") + 12);
        statusBar()->addPermanentWidget(indicator);
    }
}

void CMainFrame::CreateClient() {
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_leftView = new CLeftView(this, m_splitter);
    m_rightView = new CZelkorView(*this, m_splitter);
    m_leftView->resize(kLeftPaneWidth, kPaneHeight);
    m_rightView->resize(kRightPaneWidth, kPaneHeight);
    m_splitter->addWidget(m_leftView);
    m_splitter->addWidget(m_rightView);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kLeftPaneWidth, kRightPaneWidth});
    setCentralWidget(m_splitter);
}

void CMainFrame::ShowFileError(const char* what) {
    MessageBox(utf8(what) + QStringLiteral(" ") + QString::fromStdString(m_devices.path()) +
                   QStringLiteral("\n") + QString::fromStdString(m_devices.lastError()),
               MessageBoxStyle::Standard, isVisible() ? this : nullptr);
}

void CMainFrame::ReloadDevices(bool reportFailure) {
    if (!m_devices.LoadDevices() && reportFailure) {
        ShowFileError("无法读取设备配置文件");
    }
    m_leftView->RebuildTree(m_devices.devices());
    ResolvePanelDevice();
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == WM_EDIT_DEVICE) {
        OnEditDevice();
    }
    return QMainWindow::event(event);
}

CDeviceDlg* CMainFrame::EnsureDeviceDialog() {
    if (m_deviceDlg == nullptr) {
        m_deviceDlg = new CDeviceDlg(
            this, [this](const DeviceFields& fields) { return OnDeviceDialogOk(fields); });
    }
    return m_deviceDlg;
}

void CMainFrame::OnAddDevice() {
    if (RefuseListChange(kRefuseEditWhileConnected)) {
        return;
    }
    CDeviceDlg* dlg = EnsureDeviceDialog();
    dlg->m_mode = DeviceDialogMode::Add;
    dlg->m_position = 0;
    dlg->show();
    dlg->raise();
    dlg->Refresh();
}

void CMainFrame::OnEditDevice() {
    if (RefuseListChange(kRefuseEditWhileConnected)) {
        return;
    }
    const std::string name = m_leftView->GetSelectedDeviceName();
    const int position = m_leftView->GetSelectedDevicePosition();
    if (position == 0) {
        return;
    }
    // The tree and the list are rebuilt together: the tree position is the list position.
    const auto& devices = m_devices.devices();
    if (position > static_cast<int>(devices.size()) || devices[position - 1].name != name) {
        common::logLine(kTag, "the tree shows a board the list no longer has; reloading");
        ReloadDevices();
        return;
    }
    const DeviceRecord& record = devices[position - 1];
    CDeviceDlg* dlg = EnsureDeviceDialog();
    dlg->m_mode = DeviceDialogMode::Edit;
    dlg->m_position = position;
    dlg->m_editedName = name;
    dlg->m_name = name;
    dlg->m_address = record.address;
    dlg->m_comAddr = std::to_string(record.ComAddr);
    dlg->m_ComMode = record.ComMode;
    dlg->m_fastTiming = record.fastTiming;
    dlg->show();
    dlg->raise();
    dlg->Refresh();
}

bool CMainFrame::OnDeviceDialogOk(const DeviceFields& fields) {
    if (RefuseWhileLinkBusy(m_deviceDlg)) {
        return false;
    }
    const std::string refusal = ValidateDeviceFields(fields, m_deviceDlg->m_mode, m_devices);
    if (!refusal.empty()) {
        MessageBox(QString::fromStdString(refusal), MessageBoxStyle::Plain, m_deviceDlg);
        return false;
    }
    CDeviceList::Change change = CDeviceList::Change::NotFound;
    if (m_deviceDlg->m_mode == DeviceDialogMode::Add) {
        change = m_devices.AddDevice(fields);
    } else if (m_deviceDlg->m_position != 0) {
        change = m_devices.EditDevice(m_deviceDlg->m_position, m_deviceDlg->m_editedName, fields);
        if (change == CDeviceList::Change::Done &&
            m_deviceDlg->m_position == m_rightView->m_deviceIndex) {
            // Still the panel's board, under its new name.
            m_rightView->m_device.name = TrimDeviceText(fields.name);
        }
    }
    switch (change) {
    case CDeviceList::Change::Done:
        break;
    case CDeviceList::Change::NotFound:
        // The board was deleted (here or by another program) while the dialog was open:
        // writing now would overwrite whichever board took its place.
        MessageBox(utf8(kBoardGone), MessageBoxStyle::Plain, m_deviceDlg);
        break;
    case CDeviceList::Change::Failed:
        // The dialog stays open with what the user typed.
        ShowFileError("无法保存设备配置文件");
        return false;
    }
    ReloadDevices();
    return true;
}

bool CMainFrame::RefuseListChange(const char* whileConnected) {
    if (m_bConnected.load() != 0) {
        MessageBox(utf8(whileConnected), MessageBoxStyle::Plain, this);
        return true;
    }
    return RefuseWhileLinkBusy(this);
}

bool CMainFrame::RefuseWhileLinkBusy(QWidget* parent) {
    if (m_linkState != LinkState::Connecting && m_linkState != LinkState::Disconnecting) {
        return false;
    }
    MessageBox(utf8(kRefuseWhileLinkBusy), MessageBoxStyle::Plain, parent);
    return true;
}

void CMainFrame::OnDeleteDevice() {
    if (RefuseListChange(kRefuseDeleteWhileConnected)) {
        return;
    }
    const std::string name = m_leftView->GetSelectedDeviceName();
    const int position = m_leftView->GetSelectedDevicePosition();
    if (position == 0) {
        return;
    }
    switch (m_devices.DeleteDevice(position, name)) {
    case CDeviceList::Change::Done:
        DeviceDeleted(position);
        break;
    case CDeviceList::Change::NotFound:
        common::logLine(kTag, "board %d \"%s\" is no longer in the file; nothing deleted", position,
                        name.c_str());
        break;
    case CDeviceList::Change::Failed:
        ShowFileError("无法保存设备配置文件");
        break;
    }
    ReloadDevices();
}

void CMainFrame::DeviceDeleted(int position) {
    int& panelIndex = m_rightView->m_deviceIndex;
    if (panelIndex == position) {
        panelIndex = 0;
    } else if (panelIndex > position) {
        --panelIndex;
    }
    if (m_deviceDlg == nullptr || m_deviceDlg->m_mode != DeviceDialogMode::Edit ||
        m_deviceDlg->m_position == 0) {
        return;
    }
    if (m_deviceDlg->m_position == position) {
        m_deviceDlg->m_position = 0;
    } else if (m_deviceDlg->m_position > position) {
        // The boards behind the deleted one moved down one number.
        --m_deviceDlg->m_position;
    }
}

void CMainFrame::OnToggleAutoLink() {
    if (const std::optional<bool> on = m_devices.ToggleAutoLink()) {
        m_autoLink = *on ? 1 : 0;
    } else {
        ShowFileError("无法保存设备配置文件");
    }
    m_autoLinkAction->setChecked(m_autoLink != 0);
}

void CMainFrame::OnAppAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CMainFrame::OnAppExit() {
    StopLinkForExit();
    QCoreApplication::exit(kExitCode);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    StopLinkForExit();
    QMainWindow::closeEvent(event);
}

void CMainFrame::StopLinkForExit() {
    ++m_generation;
    // Waits for the transaction under way at most; the windows are going anyway.
    m_connection->Shutdown();
    // A transfer cut short leaves no window that keeps the user's input out.
    EndTransfer();
    m_clearBusy = false;
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    m_bConnected.store(0);
    m_linkState = LinkState::Idle;
}

void CMainFrame::ResolvePanelDevice() {
    CZelkorView& panel = *m_rightView;
    if (panel.m_deviceIndex == 0) {
        return;
    }
    const auto& devices = m_devices.devices();
    const int index = panel.m_deviceIndex;
    if (index <= static_cast<int>(devices.size()) &&
        devices[index - 1].name == panel.m_device.name) {
        panel.m_device = devices[index - 1];
        return;
    }
    // Its section number now belongs to another board, or to none: naming and trigger
    // settings would write there.
    common::logLine(kTag, "the panel's board \"%s\" is no longer at %d; the panel has none",
                    panel.m_device.name.c_str(), index);
    panel.m_deviceIndex = 0;
}

void CMainFrame::UpdateLinkCommands() {
    const bool connected = m_bConnected.load() != 0;
    m_connectAction->setEnabled(LinkCommandsAvailable() && !connected);
    m_disconnectAction->setEnabled(LinkCommandsAvailable() && connected);
}

void CMainFrame::OnAutoLinkTimer() {
    // Once per start.
    m_autoLinkTimer->stop();
    QTreeWidgetItem* root = m_leftView->rootItem();
    QTreeWidgetItem* first = root != nullptr ? m_leftView->tree()->itemBelow(root) : nullptr;
    if (first == nullptr || first->parent() == nullptr) {
        return;
    }
    ConnectPosition(root->indexOfChild(first) + 1, true);
}

int CMainFrame::ConnectFirstDevice() {
    QTreeWidgetItem* root = m_leftView->rootItem();
    QTreeWidgetItem* first = root != nullptr ? m_leftView->tree()->itemBelow(root) : nullptr;
    if (first == nullptr || first->parent() == nullptr) {
        return 0;
    }
    return ConnectPosition(root->indexOfChild(first) + 1, false);
}

int CMainFrame::ConnectSelected() {
    return ConnectPosition(m_leftView->GetSelectedDevicePosition(), false);
}

int CMainFrame::ConnectPosition(int position, bool selectInTree) {
    if (m_linkState != LinkState::Idle || m_connection->m_bMonitoring.load() != 0) {
        return 0;
    }
    const auto& devices = m_devices.devices();
    if (position < 1 || position > static_cast<int>(devices.size())) {
        return 0;
    }
    // The tree position is the list position (names need not be unique).
    const DeviceRecord& record = devices[position - 1];
    // The panel takes the board only once the link is open: until then its naming and
    // trigger settings stay with the board it shows.
    m_currentDevice = record;
    m_selectOnConnect = selectInTree;
    m_connectPosition = position;
    return ConnectDevice(record.name);
}

int CMainFrame::ConnectDevice(const std::string& name) {
    if (m_linkState != LinkState::Idle || m_connection->m_bMonitoring.load() != 0) {
        return 0;
    }
    m_linkState = LinkState::Connecting;
    UpdateLinkCommands();
    statusBar()->showMessage(utf8(kConnecting) + QStringLiteral(" ") +
                             QString::fromStdString(name) + QStringLiteral("..."));
    if (!m_busyCursor) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_busyCursor = true;
    }
    CBoardConnection::Target target;
    target.address = m_currentDevice.address;
    target.comMode = m_currentDevice.ComMode;
    target.tcpPort = m_boardTcpPort;
    target.slave = slave();
    target.fastTiming = m_currentDevice.fastTiming;
    m_connection->Connect(
        target, [this](CBoardConnection::ConnectResult result) { OnConnectDone(result); });
    return 1;
}

void CMainFrame::OnConnectDone(const CBoardConnection::ConnectResult& result) {
    if (m_linkState != LinkState::Connecting) {
        return;
    }
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    if (!result.ok) {
        // The box keeps the tool's own words; the status bar says why, so that a port the
        // user may not open names the group to join and the command that joins it.
        statusBar()->showMessage(QString::fromStdString(result.reason));
        m_linkState = LinkState::Idle;
        UpdateLinkCommands();
        MessageBox(utf8(m_currentDevice.ComMode == CBoardConnection::kComModeWifi
                            ? kWifiConnectFailed
                            : kSerialConnectFailed),
                   MessageBoxStyle::Standard, this);
        return;
    }
    statusBar()->showMessage(utf8(kReady));
    m_bConnected.store(1);
    m_linkState = LinkState::Connected;
    // The list cannot change while a connect is under way: the position is still this
    // board's.
    m_rightView->m_deviceIndex = m_connectPosition;
    m_rightView->m_device = m_currentDevice;
    m_rightView->RefreshPanel();
    UpdateLinkCommands();
    if (m_selectOnConnect && m_connectPosition > 0) {
        if (QTreeWidgetItem* root = m_leftView->rootItem();
            root != nullptr && m_connectPosition <= root->childCount()) {
            m_leftView->tree()->setCurrentItem(root->child(m_connectPosition - 1));
        }
    }
    m_connection->StartMonitor(slave(), m_generation,
                               [this](std::uint16_t mask, std::uint64_t generation) {
                                   // A word polled before a Disconnect would undo its
                                   // all-open view.
                                   if (generation == m_generation) {
                                       m_rightView->SetRelayMask(mask);
                                   }
                               });
}

void CMainFrame::Disconnect() {
    if (m_linkState != LinkState::Connected || m_connection->m_bMonitoring.load() == 0) {
        return;
    }
    ++m_generation;
    m_linkState = LinkState::Disconnecting;
    UpdateLinkCommands();
    statusBar()->showMessage(utf8(kDisconnecting));
    m_connection->Disconnect([this] { OnDisconnected(); });
}

void CMainFrame::OnDisconnected() {
    if (m_linkState != LinkState::Disconnecting) {
        return;
    }
    m_rightView->SetRelayMask(0);
    m_bConnected.store(0);
    m_linkState = LinkState::Idle;
    UpdateLinkCommands();
    statusBar()->showMessage(utf8(kReady));
}

bool CMainFrame::SendPulseIfConfigured(int k) {
    const int index = m_rightView->m_deviceIndex;
    if (index == 0 || m_bConnected.load() == 0 || m_linkState != LinkState::Connected) {
        return false;
    }
    // Read afresh at every click: a setting changed a moment ago applies now.
    CIniFile ini;
    ini.SetPath(m_devices.path());
    if (!ini.Load()) {
        common::logLine(kTag, "cannot read %s; DO%d switches as a level output",
                        m_devices.path().c_str(), k + 1);
        return false;
    }
    const TriggerSetting setting = ReadTriggerSetting(ini, index, k + 1);
    if (setting.press != 1) {
        return false;
    }
    // The board takes the period as one byte: a period it cannot carry (0, 300, a file
    // edited by hand or by an older tool) would become another period, or none. Nothing
    // goes out, and the channel is not switched as a level output either.
    if (setting.period < kPulsePeriodMin || setting.period > kPulsePeriodMax) {
        common::logLine(kTag, "DO%d: pulse period %d cannot be sent; nothing sent", k + 1,
                        setting.period);
        MessageBox(utf8(kPulsePeriodUnusable).arg(k + 1), MessageBoxStyle::Standard, this);
        return true;
    }
    PulseSetting pulse;
    pulse.press = true;
    pulse.cycle = setting.period;
    // A level other than low is shown by the trigger dialog as 高电平1, and pulses so.
    pulse.mode = setting.level == kPulseLevelLow ? kPulseLevelLow : kPulseLevelHigh;
    const std::uint8_t address = slave();
    m_connection->RunOnLink(
        [address, k, pulse](CModbusLink& link, std::mutex& lock) {
            const OperationResult r = switchOutput(link, lock, address, k, true, pulse);
            if (!r.ok) {
                // The pulse's reply is never looked at; only a request that could not go
                // out is worth a line.
                common::logLine(kTag, "DO%d pulse: %s", k + 1, resultText(r).c_str());
            }
        },
        {});
    return true;
}

void CMainFrame::ToggleRelay(int controlId, int on) {
    if (m_bConnected.load() == 0 || m_linkState != LinkState::Connected) {
        return;
    }
    const int channel = ids::ChannelOfIndicator(controlId);
    if (channel < 0) {
        return;
    }
    if (SendPulseIfConfigured(channel)) {
        return;
    }
    const std::uint8_t address = slave();
    m_connection->RunOnLink(
        [address, channel, on](CModbusLink& link, std::mutex& lock) {
            const OperationResult r =
                switchOutput(link, lock, address, channel, on == 1, PulseSetting{});
            if (!r.ok) {
                // No message, as ever: the next poll shows what the board did.
                common::logLine(kTag, "DO%d: %s", channel + 1, resultText(r).c_str());
            }
        },
        {});
}

void CMainFrame::SetAllRelays(int on) {
    if (m_bConnected.load() == 0 || m_linkState != LinkState::Connected) {
        return;
    }
    const std::uint8_t address = slave();
    m_connection->RunOnLink(
        [address, on](CModbusLink& link, std::mutex& lock) {
            const OperationResult r = setAllOutputs(link, lock, address, on == 1);
            if (!r.ok) {
                common::logLine(kTag, "all outputs: %s", resultText(r).c_str());
            }
        },
        {});
}

bool CMainFrame::RefuseBoardRequest() {
    if (m_bConnected.load() != 0 && m_linkState == LinkState::Connected) {
        return false;
    }
    // The panel refuses first; this is the link going while a dialog was open.
    if (!RefuseWhileLinkBusy(this)) {
        MessageBox(utf8(CZelkorView::kRefuseNotConnected), MessageBoxStyle::Standard, this);
    }
    return true;
}

void CMainFrame::BeginBoardQuery(const char* what) {
    statusBar()->showMessage(utf8(what));
    if (!m_busyCursor) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_busyCursor = true;
    }
}

bool CMainFrame::EndBoardQuery(std::uint64_t generation) {
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    if (generation != m_generation) {
        // A Disconnect came in between: its own text stays, and the board's answer is
        // for a link the user has already let go.
        return false;
    }
    statusBar()->showMessage(utf8(kReady));
    return true;
}

void CMainFrame::ShowBoardOutcome(const OperationResult& result) {
    if (result.message.empty()) {
        // Only when the job found no link to run on, which a connected frame never has.
        common::logLine(kTag, "board request not run: %s", resultText(result).c_str());
        return;
    }
    MessageBox(QString::fromStdString(result.message), MessageBoxStyle::Standard, this);
}

void CMainFrame::SyncDeviceTime(const ClockBlock& block, std::function<void()> done) {
    if (RefuseBoardRequest()) {
        done();
        return;
    }
    BeginBoardQuery(kSyncingTime);
    auto result = std::make_shared<OperationResult>();
    const std::uint8_t address = slave();
    const std::uint64_t generation = m_generation;
    m_connection->RunOnLink(
        [result, address, block](CModbusLink& link, std::mutex& lock) {
            *result = syncDeviceTime(link, lock, address, block);
        },
        [this, result, generation, done = std::move(done)] {
            // The write went out before any disconnect asked after it: the user is told
            // whether the board took it either way.
            EndBoardQuery(generation);
            ShowBoardOutcome(*result);
            done();
        });
}

void CMainFrame::ReadDeviceInfo(std::function<void(std::optional<std::string>)> done) {
    if (RefuseBoardRequest()) {
        done(std::nullopt);
        return;
    }
    BeginBoardQuery(kReadingInfo);
    struct Outcome {
        OperationResult result;
        DeviceInfo info;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::uint8_t address = slave();
    const std::uint64_t generation = m_generation;
    m_connection->RunOnLink(
        [outcome, address](CModbusLink& link, std::mutex& lock) {
            // The four reads under one hold of the lock: no poll between them.
            outcome->result = readDeviceInfo(link, lock, address, outcome->info);
        },
        [this, outcome, generation, done = std::move(done)] {
            if (!EndBoardQuery(generation)) {
                done(std::nullopt);
                return;
            }
            if (!outcome->result.ok) {
                // The lock was released when the reads ended, on the worker.
                ShowBoardOutcome(outcome->result);
                done(std::nullopt);
                return;
            }
            done(outcome->info.statusLine());
        });
}

bool CMainFrame::BeginTransfer(const char* what) {
    if (m_transferBusy) {
        common::logLine(kTag, "a timer-record transfer runs already; %s refused", what);
        return false;
    }
    m_transferBusy = true;
    statusBar()->showMessage(utf8(what));
    m_progress = new CProgressDlg(this);
    m_progress->Show();
    return true;
}

void CMainFrame::EndTransfer() {
    if (m_progress) {
        m_progress->hide();
        delete m_progress.data();
    }
    if (m_transferBusy) {
        m_transferBusy = false;
        statusBar()->showMessage(utf8(kReady));
    }
}

void CMainFrame::ShowTransferProgress(int position, int maximum) {
    if (m_progress) {
        m_progress->SetRange(0, maximum);
        m_progress->SetPos(position);
    }
}

std::function<void(int, int)> CMainFrame::TransferProgress() {
    CBoardConnection* connection = m_connection.get();
    return [this, connection](int position, int maximum) {
        // Only queued from the worker: the bar is the GUI thread's.
        connection->PostToOwner(
            [this, position, maximum] { ShowTransferProgress(position, maximum); });
    };
}

std::function<bool()> CMainFrame::TransferStop() {
    CBoardConnection* connection = m_connection.get();
    return [connection] { return connection->stopping(); };
}

void CMainFrame::UploadLogic(int deviceIndex, std::function<void()> done) {
    if (m_transferBusy) {
        common::logLine(kTag, "a timer-record transfer runs already; upload refused");
        done();
        return;
    }
    if (RefuseBoardRequest()) {
        done();
        return;
    }
    // The records shown so far belong to the last upload; the list shows this one's.
    m_logicTable.Clear();
    BeginTransfer(kReadingLogic);
    struct Outcome {
        bool ran = false;
        OperationResult result;
        std::vector<LogicRecord> records;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::uint8_t address = slave();
    const std::string folder = m_programFolder;
    m_connection->RunOnLink(
        [outcome, address, folder, deviceIndex, progress = TransferProgress(),
         stop = TransferStop()](CModbusLink& link, std::mutex& lock) {
            outcome->ran = true;
            // Before the lock and the count read. A dump that cannot be written is
            // logged and the records are read all the same: the list is what the user
            // came for, and a download from an empty list would erase the board's.
            LogicDump dump;
            dump.Open(deviceIndex, folder);
            outcome->result = uploadLogic(
                link, lock, address, outcome->records,
                [&dump](const LogicRecord& record) { dump.Append(record); }, progress, stop);
        },
        [this, outcome, done = std::move(done)] {
            // The lock is free: the worker ended the job before posting this.
            EndTransfer();
            m_logicTable.Assign(outcome->records);
            if (!outcome->ran) {
                common::logLine(kTag, "upload not run: the link was closed");
            } else if (!outcome->result.message.empty()) {
                MessageBox(QString::fromStdString(outcome->result.message),
                           MessageBoxStyle::Standard, this);
            }
            done();
        });
}

void CMainFrame::DownloadLogic(std::function<void(bool ok)> done) {
    if (m_transferBusy) {
        common::logLine(kTag, "a timer-record transfer runs already; download refused");
        done(false);
        return;
    }
    if (RefuseBoardRequest()) {
        done(false);
        return;
    }
    BeginTransfer(kWritingLogic);
    struct Outcome {
        bool ran = false;
        OperationResult result;
    };
    auto outcome = std::make_shared<Outcome>();
    auto records = std::make_shared<const std::vector<LogicRecord>>(m_logicTable.UsedRecords());
    const std::uint8_t address = slave();
    m_connection->RunOnLink(
        [outcome, records, address, progress = TransferProgress(),
         stop = TransferStop()](CModbusLink& link, std::mutex& lock) {
            outcome->ran = true;
            outcome->result = downloadLogic(link, lock, address, *records, progress, stop);
        },
        [this, outcome, done = std::move(done)] {
            EndTransfer();
            if (!outcome->ran) {
                common::logLine(kTag, "download not run: the link was closed");
            } else if (!outcome->result.message.empty()) {
                MessageBox(QString::fromStdString(outcome->result.message),
                           MessageBoxStyle::Standard, this);
            }
            done(outcome->ran && outcome->result.ok);
        });
}

void CMainFrame::ClearDeviceLogic(std::function<void()> done) {
    if (m_clearBusy) {
        common::logLine(kTag, "the board's records are being erased already");
        done();
        return;
    }
    if (MessageBox(utf8(kClearLogicQuestion), MessageBoxStyle::YesNo, this,
                   utf8(kClearLogicCaption)) != MessageBoxAnswer::Yes) {
        done();
        return;
    }
    // The link may have gone while the question was up: nothing to say then.
    if (m_bConnected.load() == 0 || m_linkState != LinkState::Connected) {
        done();
        return;
    }
    m_clearBusy = true;
    BeginBoardQuery(kClearingLogic);
    auto result = std::make_shared<OperationResult>();
    const std::uint8_t address = slave();
    const std::uint64_t generation = m_generation;
    m_connection->RunOnLink(
        [result, address](CModbusLink& link, std::mutex& lock) {
            *result = clearDeviceLogic(link, lock, address);
        },
        [this, result, generation, done = std::move(done)] {
            m_clearBusy = false;
            // Like the clock: the erase went out, so the user learns how it went even
            // after a disconnect.
            EndBoardQuery(generation);
            if (result->message.empty()) {
                common::logLine(kTag, "erase not run: %s", resultText(*result).c_str());
            } else {
                // The success box has no icon, as the Windows tool's had none.
                MessageBox(QString::fromStdString(result->message),
                           result->ok ? MessageBoxStyle::Plain : MessageBoxStyle::Standard, this);
            }
            done();
        });
}
