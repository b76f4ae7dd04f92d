#include "pctool/shell/main_frame.h"

#include "common/log.h"
#include "pctool/console/zelkor_view.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/platform/window_messages.h"
#include "pctool/platform/zelkor_images.h"
#include "pctool/registry/device_validation.h"
#include "pctool/shell/about_dlg.h"
#include "pctool/shell/device_dlg.h"
#include "pctool/shell/left_view.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr const char* kTag = "shell.main_frame";
constexpr int kPaneHeight = 600;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

CMainFrame::CMainFrame(const std::string& configDirectory) {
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
}

CMainFrame::~CMainFrame() = default;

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
    QAction* connectButton = button(ids::kToolConnect, "连接设备");
    QAction* disconnectButton = button(ids::kToolDisconnect, "断开连接");
    connectButton->setEnabled(LinkCommandsAvailable());
    disconnectButton->setEnabled(false);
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
    statusBar()->showMessage(utf8("就绪"));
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
    if (m_bConnected.load() != 0) {
        MessageBox(utf8(kRefuseEditWhileConnected), MessageBoxStyle::Plain, this);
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
    if (m_bConnected.load() != 0) {
        MessageBox(utf8(kRefuseEditWhileConnected), MessageBoxStyle::Plain, this);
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
    dlg->show();
    dlg->raise();
    dlg->Refresh();
}

bool CMainFrame::OnDeviceDialogOk(const DeviceFields& fields) {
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

void CMainFrame::OnDeleteDevice() {
    if (m_bConnected.load() != 0) {
        MessageBox(utf8(kRefuseDeleteWhileConnected), MessageBoxStyle::Plain, this);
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
    QCoreApplication::exit(kExitCode);
}
