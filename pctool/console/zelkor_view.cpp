#include "pctool/console/zelkor_view.h"

#include "common/log.h"
#include "pctool/console/channel_name_dlg.h"
#include "pctool/console/console_host.h"
#include "pctool/console/logic_list_dlg.h"
#include "pctool/console/relay_indicator.h"
#include "pctool/console/set_time_dlg.h"
#include "pctool/console/trigger_dlg.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/gbk_text.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/window_messages.h"
#include "pctool/registry/channel_settings.h"
#include "pctool/registry/ini_file.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <string>

namespace {

constexpr const char* kTag = "console.zelkor_view";

// Communication modes of a board record.
constexpr int kModeWifi = 1;
constexpr int kModeRs485 = 2;
constexpr int kModeRs232 = 3;

constexpr int kButtonHeight = 26;
constexpr int kBoardButtonWidth = 110;
constexpr int kChannelButtonWidth = 72;
constexpr int kChannelColumns = 8;
constexpr int kLineWidth = 250;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

QString defaultChannelCaption(int n) {
    return QStringLiteral("DO%1:").arg(n);
}

QPushButton* button(int id, const char* caption, int width, QWidget* parent) {
    auto* b = withId(new QPushButton(utf8(caption), parent), id);
    b->setFixedSize(width, kButtonHeight);
    // Buttons act on a click only, like the form's: Enter in the panel presses none.
    b->setAutoDefault(false);
    return b;
}

} // namespace

CZelkorView::CZelkorView(ConsoleHost& host, QWidget* parent) : QScrollArea(parent), m_host(host) {
    withId(this, ids::kConsoleForm);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    // A form view: the form keeps its size and the pane scrolls when it is smaller.
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(BuildForm());
}

QWidget* CZelkorView::BuildForm() {
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(BuildBoardBox(), 1);
    top->addWidget(BuildLogicBox(), 0);
    column->addLayout(top);
    column->addWidget(BuildOutputBox());
    column->addStretch(1);
    form->setFixedWidth(kFormWidth);
    form->setFixedHeight(form->sizeHint().height());
    return form;
}

QWidget* CZelkorView::BuildBoardBox() {
    auto* box = new QGroupBox(utf8("设备信息"));
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(12);
    const std::pair<int, const char*> lines[] = {
        {ids::kBoardNameLine, "设备名称:"},
        {ids::kBoardAddressLine, "串口号:"},
        {ids::kBoardLinkLine, "通讯方式:"},
    };
    int row = 0;
    for (const auto& [id, caption] : lines) {
        auto* line = withId(new QLabel(utf8(caption), box), id);
        line->setMinimumWidth(kLineWidth);
        line->setMinimumHeight(kButtonHeight);
        grid->addWidget(line, row++, 0);
    }
    grid->addWidget(button(ids::kReadInfo, " 读设备信息", kBoardButtonWidth, box), 0, 1);
    grid->addWidget(button(ids::kSetTime, "设置时间", kBoardButtonWidth, box), 1, 1);
    auto* status = withId(new QLabel(box), ids::kStatusLine);
    status->setFrameShape(QFrame::Panel);
    status->setFrameShadow(QFrame::Sunken);
    status->setMinimumHeight(kButtonHeight - 4);
    grid->addWidget(status, row, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    connect(findControl<QPushButton>(box, ids::kReadInfo), &QPushButton::clicked, this,
            &CZelkorView::OnReadInfo);
    connect(findControl<QPushButton>(box, ids::kSetTime), &QPushButton::clicked, this,
            &CZelkorView::OnSetTime);
    return box;
}

QWidget* CZelkorView::BuildLogicBox() {
    auto* box = new QGroupBox(utf8("设备逻辑"));
    auto* stack = new QVBoxLayout(box);
    QPushButton* read = button(ids::kReadLogic, "读设备逻辑", kBoardButtonWidth, box);
    QPushButton* clear = button(ids::kClearLogic, "清空设备逻辑", kBoardButtonWidth, box);
    stack->addWidget(read);
    stack->addWidget(clear);
    stack->addStretch(1);
    connect(read, &QPushButton::clicked, this, &CZelkorView::OnReadLogic);
    connect(clear, &QPushButton::clicked, this, &CZelkorView::OnClearLogic);
    return box;
}

QWidget* CZelkorView::BuildOutputBox() {
    auto* box = new QGroupBox(utf8("继电器输出"));
    auto* outer = new QVBoxLayout(box);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(14);
    for (int k = 0; k < ids::kChannelCount; ++k) {
        const ids::ChannelControls& row = ids::kChannelControls[k];
        const int n = k + 1;
        auto* cell = new QVBoxLayout;
        cell->setSpacing(3);
        auto* name = withId(new QLabel(defaultChannelCaption(n), box), row.nameLabel);
        // Two lines for a long name, sitting on the indicator; the tooltip shows one
        // that is longer still.
        name->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        // A name is the user's text, never markup: "<b>" is shown as typed.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        name->setFixedSize(kChannelButtonWidth + 18, 2 * name->fontMetrics().height() + 2);
        m_indicators[k] = new CRelayIndicator(
            row.indicator, [this] { return m_host.isConnected(); }, this, box);
        QPushButton* naming = button(row.nameButton, "通道名", kChannelButtonWidth, box);
        QPushButton* settings = button(row.settingsButton, "设置", kChannelButtonWidth, box);
        cell->addWidget(name, 0, Qt::AlignHCenter);
        cell->addWidget(m_indicators[k], 0, Qt::AlignHCenter);
        cell->addWidget(naming, 0, Qt::AlignHCenter);
        cell->addWidget(settings, 0, Qt::AlignHCenter);
        grid->addLayout(cell, k / kChannelColumns, k % kChannelColumns);
        connect(naming, &QPushButton::clicked, this, [this, n] { OnChannelName(n); });
        connect(settings, &QPushButton::clicked, this, [this, n] { OnChannelSettings(n); });
    }
    outer->addLayout(grid);
    auto* all = new QHBoxLayout;
    all->addStretch(1);
    QPushButton* closeAll = button(ids::kAllRelaysClosed, "继电器全闭合", kBoardButtonWidth, box);
    QPushButton* openAll = button(ids::kAllRelaysOpen, "继电器全断开", kBoardButtonWidth, box);
    all->addWidget(closeAll);
    all->addWidget(openAll);
    outer->addLayout(all);
    connect(closeAll, &QPushButton::clicked, this, &CZelkorView::OnAllRelaysClosed);
    connect(openAll, &QPushButton::clicked, this, &CZelkorView::OnAllRelaysOpen);
    return box;
}

QLabel* CZelkorView::label(int id) const {
    return findControl<QLabel>(widget(), id);
}

void CZelkorView::RefreshPanel() {
    // The board's timer records read by 读设备逻辑 belong to the board shown before.
    m_host.logicTable().Clear();
    for (CRelayIndicator* indicator : m_indicators) {
        indicator->SetState(0);
    }
    label(ids::kBoardNameLine)->setText(utf8("设备名称:") + QString::fromStdString(m_device.name));
    const QString address = QString::fromStdString(m_device.address);
    switch (m_device.ComMode) {
    case kModeWifi:
        label(ids::kBoardAddressLine)->setText(utf8("IP地址:") + address);
        label(ids::kBoardLinkLine)->setText(utf8("通讯方式:Wifi"));
        break;
    case kModeRs485:
        label(ids::kBoardAddressLine)->setText(utf8("串口号:") + address);
        label(ids::kBoardLinkLine)->setText(utf8("通讯方式:RS485"));
        break;
    case kModeRs232:
        label(ids::kBoardAddressLine)->setText(utf8("串口号:") + address);
        label(ids::kBoardLinkLine)->setText(utf8("通讯方式:RS232"));
        break;
    default:
        // A record without a known mode says nothing about its link: the lines keep
        // what they showed.
        break;
    }
    // What 读设备信息 showed was another connect's, perhaps another board's: it is not
    // left to pass for this one's.
    label(ids::kStatusLine)->clear();
    LoadChannelNames();
}

void CZelkorView::LoadChannelNames() {
    CIniFile ini;
    ini.SetPath(m_host.DeviceConfigPath());
    if (!ini.Load()) {
        // The engine has logged why; the rows show their default names.
        common::logLine(kTag, "channel names of board %d not read", m_deviceIndex);
    }
    for (int k = 0; k < ids::kChannelCount; ++k) {
        const int n = k + 1;
        const std::string stored = ReadChannelName(ini, m_deviceIndex, n);
        ShowChannelName(label(ids::kChannelControls[k].nameLabel),
                        stored.empty() ? defaultChannelCaption(n)
                                       : QString::fromStdString(Utf8FromGbkLossy(stored)));
    }
}

void CZelkorView::ShowChannelName(QLabel* nameLabel, const QString& name) {
    nameLabel->setText(name);
    // Tooltips take rich text when it looks like markup; a name is plain text.
    nameLabel->setToolTip(name.toHtmlEscaped());
}

void CZelkorView::SetRelayMask(std::uint16_t mask) {
    // A poll's mask comes here only by way of the GUI thread's event queue.
    Q_ASSERT(QThread::currentThread() == thread());
    for (int k = 0; k < ids::kChannelCount; ++k) {
        m_indicators[k]->SetState((mask >> k) & 1);
    }
}

bool CZelkorView::event(QEvent* event) {
    if (event->type() == WM_RELAY_CLICKED) {
        const auto* message = static_cast<const WindowMessageEvent*>(event);
        m_host.ToggleRelay(static_cast<int>(message->wParam),
                           static_cast<int>(message->lParam & 0xFFFF));
    }
    return QScrollArea::event(event);
}

bool CZelkorView::RefuseWithoutBoard() {
    if (!m_host.isConnected()) {
        MessageBox(utf8(kRefuseNotConnected), MessageBoxStyle::Standard, this);
        return true;
    }
    // A disconnect under way still has the link open, but no command will reach it.
    return m_host.RefuseWhileLinkBusy(this);
}

bool CZelkorView::RefuseWithoutDevice() {
    if (m_deviceIndex != 0) {
        return false;
    }
    MessageBox(utf8(kRefuseNoDevice), MessageBoxStyle::Standard, this);
    return true;
}

void CZelkorView::OnReadLogic() {
    if (RefuseWithoutBoard() || m_boardBusy) {
        return;
    }
    SetBoardBusy(true);
    m_host.UploadLogic(m_deviceIndex, [this] {
        SetBoardBusy(false);
        ShowLogicList();
    });
}

void CZelkorView::ShowLogicList() {
    // 下载逻辑 closes the list once the download has ended, however it went.
    CLogicListDlg list(
        m_host.logicTable(),
        [this](std::function<void()> ended) {
            m_host.DownloadLogic([ended = std::move(ended)](bool) { ended(); });
        },
        this);
    list.exec();
}

void CZelkorView::OnClearLogic() {
    if (RefuseWithoutBoard() || m_boardBusy) {
        return;
    }
    SetBoardBusy(true);
    m_host.ClearDeviceLogic([this] { SetBoardBusy(false); });
}

void CZelkorView::SetBoardBusy(bool busy) {
    m_boardBusy = busy;
    for (int id : {ids::kReadLogic, ids::kClearLogic, ids::kSetTime, ids::kReadInfo}) {
        findControl<QPushButton>(widget(), id)->setEnabled(!busy);
    }
}

void CZelkorView::OnSetTime() {
    if (RefuseWithoutBoard() || m_boardBusy) {
        return;
    }
    CSetTimeDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    SetBoardBusy(true);
    m_host.SyncDeviceTime(dialog.block(), [this] { SetBoardBusy(false); });
}

void CZelkorView::OnReadInfo() {
    if (RefuseWithoutBoard() || m_boardBusy) {
        return;
    }
    SetBoardBusy(true);
    m_host.ReadDeviceInfo([this](std::optional<std::string> statusLine) {
        SetBoardBusy(false);
        // After a failure the line keeps what it said: an older reading beats none.
        if (statusLine) {
            label(ids::kStatusLine)->setText(QString::fromStdString(*statusLine));
        }
    });
}

void CZelkorView::OnAllRelaysClosed() {
    if (!RefuseWithoutBoard()) {
        m_host.SetAllRelays(1);
    }
}

void CZelkorView::OnAllRelaysOpen() {
    if (!RefuseWithoutBoard()) {
        m_host.SetAllRelays(0);
    }
}

void CZelkorView::OnChannelName(int n) {
    if (RefuseWithoutDevice()) {
        return;
    }
    // The board the dialog was opened for, whatever a connect ending under it does.
    const int deviceIndex = m_deviceIndex;
    QLabel* nameLabel = label(ids::kChannelControls[n - 1].nameLabel);
    CChannelNameDlg dlg(
        nameLabel->text(),
        [&](const QString& name) {
            // The dialog let through only names GBK holds.
            const std::string gbk = GbkFromUtf8(name.toStdString()).value_or(std::string());
            CIniFile ini;
            ini.SetPath(m_host.DeviceConfigPath());
            // A file that could not be read is not written: Load's failure reaches the
            // save, which refuses with the reason.
            ini.Load();
            if (!WriteChannelName(ini, deviceIndex, n, gbk)) {
                // The file is the only place the name lives: the label keeps the name
                // the file has, and the dialog what was typed.
                ShowSaveFailure(ini);
                return false;
            }
            // Shown as typed, even empty; the next connect shows the default for that. A
            // connect that ended under the dialog has put another board's names there.
            if (m_deviceIndex == deviceIndex) {
                ShowChannelName(nameLabel, name);
            }
            return true;
        },
        this);
    dlg.exec();
}

void CZelkorView::OnChannelSettings(int n) {
    if (RefuseWithoutDevice()) {
        return;
    }
    const int deviceIndex = m_deviceIndex;
    CIniFile stored;
    stored.SetPath(m_host.DeviceConfigPath());
    if (!stored.Load()) {
        // Read as nothing stored: level mode. The save below refuses to overwrite it.
        common::logLine(kTag, "trigger setting of DO%d of board %d not read", n, deviceIndex);
    }
    CTriggerDlg dlg(
        deviceIndex, n, ReadTriggerSetting(stored, deviceIndex, n),
        [&](int press, int period, int level) {
            CIniFile ini;
            ini.SetPath(m_host.DeviceConfigPath());
            ini.Load();
            if (!WriteTriggerSetting(ini, deviceIndex, n, press, period, level)) {
                ShowSaveFailure(ini);
                return false;
            }
            return true;
        },
        this);
    dlg.exec();
}

void CZelkorView::ShowSaveFailure(const CIniFile& ini) {
    // Over the active window: the dialog that stays open with what was typed.
    MessageBox(utf8("无法保存设备配置文件 ") + QString::fromStdString(ini.GetPath()) +
                   QStringLiteral("\n") + QString::fromStdString(ini.LastError()),
               MessageBoxStyle::Standard);
}
