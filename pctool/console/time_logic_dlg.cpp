#include "pctool/console/time_logic_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/dialog_buttons.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The board fires a rule to the second.
constexpr const char* kTimeFormat = "H:mm:ss";
constexpr const char* kChannelItem = "继电器%1";
constexpr int kChannelListMinWidth = 220;
constexpr const char* kActionItems[] = {"闭合继电器", "弹开继电器"};
static_assert(CTimeLogicDlg::kActionClose == 0 && CTimeLogicDlg::kActionOpen == 1,
              "the action list's items are in index order");

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

CTimeLogicDlg::CTimeLogicDlg(QWidget* parent) : QDialog(parent), m_bEdit(0), m_row(-1) {
    BuildControls();
    const QDateTime now = QDateTime::currentDateTime();
    m_year = static_cast<std::uint16_t>(now.date().year());
    m_month = static_cast<std::uint8_t>(now.date().month());
    m_day = static_cast<std::uint8_t>(now.date().day());
    m_time->setTime(now.time());
    m_channelList->setCurrentIndex(0);
    m_actionList->setCurrentIndex(kActionClose);
    m_repeatBox->setChecked(false);
}

CTimeLogicDlg::CTimeLogicDlg(const LogicRecord& record, int row, QWidget* parent)
    : QDialog(parent), m_bEdit(1), m_row(row) {
    BuildControls();
    m_year = record.year();
    m_month = record.month();
    m_day = record.day();
    // A time of day the board should never hold (hour 25, minute 60) leaves the picker
    // on the time of opening: 确定 then stores a time the board can fire at.
    const QTime kept(record.hour(), record.minute(), record.second());
    m_time->setTime(kept.isValid() ? kept : QTime::currentTime());
    // Read as the list shows it (any non-zero action closes, any repeat above 1 is
    // daily): opening a rule the list calls closing as 弹开 would turn it into an opening
    // rule at 确定 without the user changing anything.
    m_actionList->setCurrentIndex(record.closes() ? kActionClose : kActionOpen);
    m_repeatBox->setChecked(record.daily());
    // Output 0 or one above 16 selects nothing, so that 确定 asks for an output rather
    // than quietly moving the rule to DO1.
    const int channel = record.channel() - 1;
    m_channelList->setCurrentIndex(channel < m_channelList->count() ? channel : -1);
}

void CTimeLogicDlg::BuildControls() {
    withId(this, ids::kTimeLogicDialog);
    setWindowTitle(utf8(kCaption));
    setModal(true);

    m_channelList = withId(new QComboBox, ids::kTimeLogicChannelList);
    for (int n = 1; n <= ids::kChannelCount; ++n) {
        m_channelList->addItem(utf8(kChannelItem).arg(n));
    }
    m_channelList->setMinimumWidth(kChannelListMinWidth);
    m_time = withId(new QTimeEdit, ids::kTimeLogicTime);
    m_time->setDisplayFormat(QString::fromLatin1(kTimeFormat));
    m_actionList = withId(new QComboBox, ids::kTimeLogicAction);
    for (const char* item : kActionItems) {
        m_actionList->addItem(utf8(item));
    }
    m_repeatBox = withId(new QCheckBox(utf8("循环有效")), ids::kTimeLogicRepeatBox);

    auto* channelFrame = new QGroupBox(utf8("选择通道"));
    auto* channelRow = new QHBoxLayout(channelFrame);
    channelRow->addWidget(m_channelList, 1);

    auto* whenRow = new QHBoxLayout;
    whenRow->addWidget(m_time, 1);
    whenRow->addWidget(m_actionList, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(channelFrame);
    layout->addLayout(whenRow);
    layout->addWidget(m_repeatBox);
    layout->addLayout(OkCancelRow(this, [this] { OnOK(); }));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CTimeLogicDlg::OnOK() {
    const int action = m_actionList->currentIndex();
    if (action < 0) {
        MessageBox(utf8(kRefuseNoAction), MessageBoxStyle::Standard, this);
        return;
    }
    const int channel = m_channelList->currentIndex();
    if (channel < 0) {
        MessageBox(utf8(kRefuseNoChannel), MessageBoxStyle::Standard, this);
        return;
    }
    const QTime time = m_time->time();
    LogicRecord::Fields fields;
    fields.channel = static_cast<std::uint8_t>(channel + 1);
    fields.close = action == kActionClose;
    fields.daily = m_repeatBox->isChecked();
    fields.year = m_year;
    fields.month = m_month;
    fields.day = m_day;
    fields.hour = static_cast<std::uint8_t>(time.hour());
    fields.minute = static_cast<std::uint8_t>(time.minute());
    fields.second = static_cast<std::uint8_t>(time.second());
    m_record = LogicRecord::make(fields);
    accept();
}
