/*
 * Fills the date and time pickers with the current moment and keeps m_block in step with them.
 * SetDateTime works the block out from what the pickers then hold, and accept works it out again
 * from the user's edits before closing. blockOf puts the year into 16 bits and the month, day,
 * hour, minute and second into 8 bits each.
 */
#include "pctool/console/set_time_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/dialog_buttons.h"
#include "pctool/platform/resource_ids.h"

#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The Chinese Windows short date and the time with seconds, as the board keeps them.
constexpr const char* kDateFormat = "yyyy/M/d";
// H is the 24-hour hour without a leading zero.
constexpr const char* kTimeFormat = "H:mm:ss";

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

ClockBlock blockOf(const QDate& date, const QTime& time) {
    return ClockBlock{
        static_cast<std::uint16_t>(date.year()),  static_cast<std::uint8_t>(date.month()),
        static_cast<std::uint8_t>(date.day()),    static_cast<std::uint8_t>(time.hour()),
        static_cast<std::uint8_t>(time.minute()), static_cast<std::uint8_t>(time.second())};
}

} // namespace

CSetTimeDlg::CSetTimeDlg(QWidget* parent) : QDialog(parent) {
    withId(this, ids::kSetTimeDialog);
    setWindowTitle(utf8("设定时间"));

    m_date = withId(new QDateEdit(this), ids::kSetTimeDate);
    m_date->setDisplayFormat(QString::fromLatin1(kDateFormat));
    m_date->setCalendarPopup(true);
    m_time = withId(new QTimeEdit(this), ids::kSetTimeTime);
    m_time->setDisplayFormat(QString::fromLatin1(kTimeFormat));

    auto* fields = new QFormLayout;
    fields->addRow(utf8("日期："), m_date);
    fields->addRow(utf8("时间："), m_time);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    // The OK button goes through the overridden accept, so the block is taken before the dialog
    // closes.
    layout->addLayout(OkCancelRow(this, [this] { accept(); }));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    SetDateTime(QDateTime::currentDateTime());
}

void CSetTimeDlg::SetDateTime(const QDateTime& when) {
    m_date->setDate(when.date());
    m_time->setTime(when.time());
    // The block is read back from the pickers rather than from `when`, so it matches what they
    // show.
    m_block = blockOf(m_date->date(), m_time->time());
}

void CSetTimeDlg::accept() {
    // Edits in the pickers do not update the block, so it is taken here; 取消 skips this and leaves
    // the block from opening time.
    m_block = blockOf(m_date->date(), m_time->time());
    QDialog::accept();
}
