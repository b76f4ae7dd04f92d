// The time-logic dialog on its own: what it shows for a new rule and for a rule being
// changed, the record 确定 builds, its two refusals, and a rule whose date or time is
// not a real one keeping its date bytes.
#include "pctool/console/time_logic_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "tests/pctool/console/fixed_zone.h"
#include "tests/pctool/console/recorded_boxes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::array<std::uint8_t, kLogicRecordSize>;

// Channel 2, close, once, 2013-05-14 08:30:00, as the board stores it.
Bytes workedExample() {
    Bytes b{};
    const std::uint8_t head[] = {0x01, 0x01, 0xDD, 0x07, 0x05, 0x0E, 0x08,
                                 0x1E, 0x00, 0x00, 0x00, 0x02, 0x01};
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

LogicRecord recordOf(const Bytes& bytes) {
    LogicRecord r;
    r.bytes = bytes;
    return r;
}

// `example` with the bytes at the given offsets changed.
LogicRecord changed(std::initializer_list<std::pair<std::size_t, std::uint8_t>> edits) {
    LogicRecord r = recordOf(workedExample());
    for (const auto& [offset, value] : edits) {
        r.bytes[offset] = value;
    }
    return r;
}

struct Controls {
    QComboBox* channel;
    QTimeEdit* time;
    QComboBox* action;
    QCheckBox* repeat;
};

Controls controlsOf(const CTimeLogicDlg& dlg) {
    return {findControl<QComboBox>(&dlg, ids::kTimeLogicChannelList),
            findControl<QTimeEdit>(&dlg, ids::kTimeLogicTime),
            findControl<QComboBox>(&dlg, ids::kTimeLogicAction),
            findControl<QCheckBox>(&dlg, ids::kTimeLogicRepeatBox)};
}

void pressOk(CTimeLogicDlg& dlg) {
    findControl<QAbstractButton>(&dlg, ids::kOk)->click();
}

std::vector<std::string> items(const QComboBox* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) {
        out.push_back(list->itemText(i).toStdString());
    }
    return out;
}

// Whole seconds around a moment, as the picker shows them.
QTime secondsOf(const QTime& t) {
    return QTime(t.hour(), t.minute(), t.second());
}

TEST(TimeLogicDlg, HasItsCaptionListsAndBox) {
    CTimeLogicDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "时间逻辑设定");
    EXPECT_EQ(dlg.objectName(), controlName(ids::kTimeLogicDialog));
    const Controls c = controlsOf(dlg);
    ASSERT_TRUE(c.channel && c.time && c.action && c.repeat);
    std::vector<std::string> channels;
    for (int n = 1; n <= 16; ++n) {
        channels.push_back("继电器" + std::to_string(n));
    }
    EXPECT_EQ(items(c.channel), channels);
    EXPECT_EQ(items(c.action), (std::vector<std::string>{"闭合继电器", "弹开继电器"}));
    EXPECT_EQ(c.repeat->text().toStdString(), "循环有效");
    auto* frame = dlg.findChild<QGroupBox*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title().toStdString(), "选择通道");
    EXPECT_TRUE(frame->isAncestorOf(c.channel));
    // The time of day only, to the second, with spin buttons.
    EXPECT_EQ(c.time->displayFormat().toStdString(), "H:mm:ss");
    EXPECT_EQ(c.time->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
    EXPECT_EQ(findControl<QAbstractButton>(&dlg, ids::kOk)->text().toStdString(), "确定");
    EXPECT_EQ(findControl<QAbstractButton>(&dlg, ids::kCancel)->text().toStdString(), "取消");
}

TEST(TimeLogicDlg, OpensANewRuleOrTheRuleBeingChanged) {
    const struct {
        const char* what;
        std::optional<LogicRecord> edited; // none: a new rule
        int channel, action;
        bool repeat;
        QTime time; // invalid: the time of opening
    } cases[] = {
        {"new", std::nullopt, 0, 0, false, QTime()},
        {"the worked example", recordOf(workedExample()), 1, 0, false, QTime(8, 30, 0)},
        {"DO16, open, every day",
         changed(
             {{LogicRecord::kChannel, 16}, {LogicRecord::kAction, 0}, {LogicRecord::kRepeat, 3}}),
         15, 1, true, QTime(8, 30, 0)},
        {"repeat 2 ticks the box", changed({{LogicRecord::kRepeat, 2}}), 1, 0, true,
         QTime(8, 30, 0)},
        // As the list reads them: repeat 0 is once, action 2 closes.
        {"repeat 0 leaves it clear", changed({{LogicRecord::kRepeat, 0}}), 1, 0, false,
         QTime(8, 30, 0)},
        {"action 2 opens as closing", changed({{LogicRecord::kAction, 2}}), 1, 0, false,
         QTime(8, 30, 0)},
        {"channel 0 selects none", changed({{LogicRecord::kChannel, 0}}), -1, 0, false,
         QTime(8, 30, 0)},
        {"channel 17 selects none", changed({{LogicRecord::kChannel, 17}}), -1, 0, false,
         QTime(8, 30, 0)},
        {"channel 255 selects none", changed({{LogicRecord::kChannel, 255}}), -1, 0, false,
         QTime(8, 30, 0)},
    };
    // The time of opening is local: in a zone away from UTC a picker set to UTC fails.
    const consoletest::EightHoursEast zone;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QTime before = secondsOf(QTime::currentTime());
        std::unique_ptr<CTimeLogicDlg> dlg = c.edited
                                                 ? std::make_unique<CTimeLogicDlg>(*c.edited, 4)
                                                 : std::make_unique<CTimeLogicDlg>();
        const QTime after = QTime::currentTime();
        const Controls shown = controlsOf(*dlg);
        EXPECT_EQ(dlg->m_bEdit, c.edited ? 1 : 0);
        if (c.edited) {
            EXPECT_EQ(dlg->m_row, 4);
        }
        EXPECT_EQ(shown.channel->currentIndex(), c.channel);
        EXPECT_EQ(shown.action->currentIndex(), c.action);
        EXPECT_EQ(shown.repeat->isChecked(), c.repeat);
        if (c.time.isValid()) {
            EXPECT_EQ(shown.time->time(), c.time);
        } else if (before <= after) { // not across midnight
            EXPECT_GE(shown.time->time(), before);
            EXPECT_LE(shown.time->time(), after);
        }
        EXPECT_EQ(dlg->record().bytes, Bytes{}) << "nothing before 确定";
    }
}

TEST(TimeLogicDlg, OkBuildsTheRecord) {
    // The worked example, opened for a change and taken as it is.
    CTimeLogicDlg same(recordOf(workedExample()), 0);
    pressOk(same);
    EXPECT_EQ(same.result(), QDialog::Accepted);
    EXPECT_EQ(same.record().bytes, workedExample());

    // Every choice the user makes lands in its byte; the reserved bytes of the record
    // being changed do not survive.
    LogicRecord busy = recordOf(workedExample());
    busy.bytes[9] = 0x77;
    busy.bytes[40] = 0x55;
    busy.bytes[LogicRecord::kInUse] = 9;
    CTimeLogicDlg edit(busy, 0);
    Controls c = controlsOf(edit);
    c.channel->setCurrentIndex(15);
    c.action->setCurrentIndex(1);
    c.repeat->setChecked(true);
    c.time->setTime(QTime(23, 59, 58, 999));
    pressOk(edit);
    Bytes expected = workedExample();
    expected[LogicRecord::kRepeat] = 3;
    expected[LogicRecord::kHour] = 23;
    expected[LogicRecord::kMinute] = 59;
    expected[LogicRecord::kSecond] = 58;
    expected[LogicRecord::kChannel] = 16;
    expected[LogicRecord::kAction] = 0;
    EXPECT_EQ(edit.record().bytes, expected);

    // A new rule is dated the local day it was made on. At any moment one of two zones
    // 26 hours apart has another date than UTC, so a rule dated in UTC fails one of them.
    for (const char* posixZone : {"EAS-14", "WES+12"}) {
        SCOPED_TRACE(posixZone);
        const consoletest::FixedZone zone(posixZone);
        const QDate before = QDate::currentDate();
        CTimeLogicDlg made;
        c = controlsOf(made);
        c.channel->setCurrentIndex(1);
        c.time->setTime(QTime(8, 30, 0));
        pressOk(made);
        const QDate after = QDate::currentDate();
        const LogicRecord& r = made.record();
        const QDate dated(r.year(), r.month(), r.day());
        EXPECT_TRUE(dated == before || dated == after) << dated.toString().toStdString();
        Bytes withDate = workedExample();
        std::copy_n(r.bytes.begin() + LogicRecord::kYear, 4, withDate.begin() + LogicRecord::kYear);
        EXPECT_EQ(r.bytes, withDate);
    }
}

TEST(TimeLogicDlg, OkRefusesWithoutAnActionOrAChannel) {
    const struct {
        const char* what;
        int channel, action;
        std::vector<std::string> messages;
    } cases[] = {
        {"no channel", -1, 0, {"请选择继电器通道!"}},
        {"no action", 1, -1, {"请选择继电器是闭合还是弹开!"}},
        {"neither: the action is asked for first", -1, -1, {"请选择继电器是闭合还是弹开!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        consoletest::RecordedBoxes boxes;
        CTimeLogicDlg dlg(recordOf(workedExample()), 0);
        dlg.show();
        Controls shown = controlsOf(dlg);
        shown.channel->setCurrentIndex(c.channel);
        shown.action->setCurrentIndex(c.action);
        pressOk(dlg);
        EXPECT_EQ(boxes.messages, c.messages);
        EXPECT_EQ(boxes.styles, std::vector<MessageBoxStyle>{MessageBoxStyle::Standard});
        EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
        EXPECT_EQ(dlg.record().bytes, Bytes{});
    }

    // A rule on output 0 is refused until an output is chosen.
    consoletest::RecordedBoxes boxes;
    CTimeLogicDlg dlg(changed({{LogicRecord::kChannel, 0}}), 0);
    pressOk(dlg);
    pressOk(dlg);
    EXPECT_EQ(boxes.messages, (std::vector<std::string>(2, "请选择继电器通道!")));
    controlsOf(dlg).channel->setCurrentIndex(1);
    pressOk(dlg);
    EXPECT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.record().bytes, workedExample());
}

TEST(TimeLogicDlg, ARuleWithNoRealDateOrTimeKeepsItsDateBytes) {
    const struct {
        const char* what;
        LogicRecord record;
        bool timeKept;
    } cases[] = {
        {"month 13", changed({{LogicRecord::kMonth, 13}}), true},
        {"day 0", changed({{LogicRecord::kDay, 0}}), true},
        {"2013-02-30", changed({{LogicRecord::kMonth, 2}, {LogicRecord::kDay, 30}}), true},
        {"year 0", changed({{LogicRecord::kYear, 0}, {LogicRecord::kYear + 1, 0}}), true},
        {"year 65535", changed({{LogicRecord::kYear, 0xFF}, {LogicRecord::kYear + 1, 0xFF}}), true},
        {"all zero", recordOf(Bytes{}), true},
        {"hour 25", changed({{LogicRecord::kHour, 25}}), false},
        {"minute 60", changed({{LogicRecord::kMinute, 60}}), false},
        {"second 255 on day 0", changed({{LogicRecord::kSecond, 255}, {LogicRecord::kDay, 0}}),
         false},
    };
    // The time of opening is local: in a zone away from UTC a picker set to UTC fails.
    const consoletest::EightHoursEast zone;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QTime before = secondsOf(QTime::currentTime());
        CTimeLogicDlg dlg(c.record, 0);
        const QTime after = QTime::currentTime();
        controlsOf(dlg).channel->setCurrentIndex(1);
        pressOk(dlg);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        const LogicRecord& r = dlg.record();
        EXPECT_EQ(r.year(), c.record.year());
        EXPECT_EQ(r.month(), c.record.month());
        EXPECT_EQ(r.day(), c.record.day());
        const QTime stored(r.hour(), r.minute(), r.second());
        if (c.timeKept) {
            EXPECT_EQ(stored, QTime(c.record.hour(), c.record.minute(), c.record.second()));
        } else {
            // The picker keeps the time of opening, and that is what is stored.
            ASSERT_TRUE(stored.isValid());
            if (before <= after) {
                EXPECT_GE(stored, before);
                EXPECT_LE(stored, after);
            }
        }
    }
}

} // namespace
