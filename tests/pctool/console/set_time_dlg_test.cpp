// The set-time dialog on its own: its controls by id, the pickers at the time of opening,
// and the clock block that 确定 takes from them.
#include "pctool/console/set_time_dlg.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"
#include "tests/pctool/console/fixed_zone.h"

#include <QAbstractButton>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Flattens a block into year-to-second order, so one vector comparison checks all six fields and a
// failure prints them side by side.
std::vector<int> fields(const ClockBlock& b) {
    return {b.year, b.month, b.day, b.hour, b.minute, b.second};
}

TEST(SetTimeDlg, OpensOnTheLocalDateAndTimeWithItsCaptionsAndPickers) {
    // Holds a zone away from UTC for the whole test, so a dialog that opened on UTC time instead
    // of local time would fall outside the bounds below.
    const consoletest::EightHoursEast zone;
    // The dialog reads the clock while it is being built, between these two readings, so each one
    // gets a second of margin.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    CSetTimeDlg dialog;
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    EXPECT_EQ(dialog.objectName(), controlName(ids::kSetTimeDialog));
    EXPECT_EQ(dialog.windowTitle().toStdString(), "设定时间");
    auto* date = findControl<QDateEdit>(&dialog, ids::kSetTimeDate);
    auto* time = findControl<QTimeEdit>(&dialog, ids::kSetTimeTime);
    ASSERT_NE(date, nullptr);
    ASSERT_NE(time, nullptr);
    const QDateTime shown(date->date(), time->time());
    // The lower bound is cut to its whole second, so a shown time without milliseconds still
    // passes: for example, 08:29:59.700 becomes 08:29:59.000.
    EXPECT_GE(shown, before.addMSecs(-before.time().msec()));
    EXPECT_LE(shown, after);
    EXPECT_TRUE(time->displayFormat().contains("ss")) << "the board's clock has seconds";
    std::vector<std::string> captions;
    // The comparison below is order-sensitive, so it also fixes the date caption before the time
    // caption.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        captions.push_back(label->text().toStdString());
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"日期：", "时间："}));
    EXPECT_EQ(findControl<QAbstractButton>(&dialog, ids::kOk)->text().toStdString(), "确定");
    EXPECT_EQ(findControl<QAbstractButton>(&dialog, ids::kCancel)->text().toStdString(), "取消");
}

TEST(SetTimeDlg, OkTakesTheDateFromOnePickerAndTheTimeFromTheOther) {
    CSetTimeDlg dialog;
    dialog.SetDateTime(QDateTime(QDate(2013, 5, 14), QTime(8, 30, 0)));
    // The user changes the time of day only, with the keyboard's worth of precision.
    findControl<QTimeEdit>(&dialog, ids::kSetTimeTime)->setTime(QTime(23, 59, 58, 999));
    findControl<QAbstractButton>(&dialog, ids::kOk)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The date comes from SetDateTime and the time from the edited picker; the 999 ms do not
    // appear because the block holds whole seconds only.
    EXPECT_EQ(fields(dialog.block()), (std::vector<int>{2013, 5, 14, 23, 59, 58}));
}

} // namespace
