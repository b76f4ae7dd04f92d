// The logic list over a table of timer rules: its columns and the exact texts of its
// rows, adding (and the refusal of the 101st), editing by button or double click,
// deleting, 取消, and 下载逻辑 closing the list only once the transfer has ended.
#include "pctool/console/logic_list_dlg.h"

#include "pctool/console/logic_table.h"
#include "pctool/console/time_logic_dlg.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "tests/pctool/console/modal_dialog.h"
#include "tests/pctool/console/recorded_boxes.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Builds one rule through LogicRecord::make. The date defaults to 2013-5-14, so a rule built
// without one shows as "2013-5-14 h:m:s" in the row texts the tests expect; every argument is
// narrowed to the width of its field.
LogicRecord rule(int channel, bool close, bool daily, int hour, int minute, int second,
                 int year = 2013, int month = 5, int day = 14) {
    LogicRecord::Fields f;
    f.channel = static_cast<std::uint8_t>(channel);
    f.close = close;
    f.daily = daily;
    f.year = static_cast<std::uint16_t>(year);
    f.month = static_cast<std::uint8_t>(month);
    f.day = static_cast<std::uint8_t>(day);
    f.hour = static_cast<std::uint8_t>(hour);
    f.minute = static_cast<std::uint8_t>(minute);
    f.second = static_cast<std::uint8_t>(second);
    return LogicRecord::make(f);
}

// table_ is declared before dlg_, so it is built first and destroyed last and outlives the dialog
// it is handed to. boxes_ answers every message box for the whole test, so no box ever blocks.
class LogicListDlgTest : public ::testing::Test {
protected:
    CLogicListDlg& open() {
        // The starter runs no transfer: it keeps the callback that reports the end, and a test
        // calls ended_[i]() when it wants the transfer to have ended.
        dlg_.emplace(table_,
                     [this](std::function<void()> ended) { ended_.push_back(std::move(ended)); });
        // show() is not modal, so control comes back to the test at once and isVisible() and the
        // viewport's width mean something.
        dlg_->show();
        return *dlg_;
    }

    QTableWidget* list() { return findControl<QTableWidget>(&*dlg_, ids::kLogicList); }
    QPushButton* button(int id) { return findControl<QPushButton>(&*dlg_, id); }

    // Reads every cell as text. A cell with no item reads as "", so a missing item fails the
    // comparison instead of crashing.
    std::vector<Row> rows() {
        std::vector<Row> out;
        for (int r = 0; r < list()->rowCount(); ++r) {
            Row row;
            for (int c = 0; c < list()->columnCount(); ++c) {
                const QTableWidgetItem* item = list()->item(r, c);
                row.push_back(item ? item->text().toStdString() : "");
            }
            out.push_back(row);
        }
        return out;
    }

    void select(int row) { list()->selectRow(row); }

    // Clicks `id`, which opens the time-logic dialog; `act` answers it.
    void clickWithDialog(int id, std::function<void(CTimeLogicDlg&)> act) {
        // The timer must be in place before the click, because the click does not return until the
        // dialog's exec() does.
        consoletest::WhenShown<CTimeLogicDlg>(std::move(act));
        button(id)->click();
    }

    // Clicks `id` and counts the time-logic dialogs that came up (each is closed at once).
    int dialogsOpenedBy(const std::function<void()>& act) {
        // The closer's timeouts run only inside an event loop. When act opens a dialog with
        // exec(), its loop fires them; when act opens nothing, no loop runs and the count stays 0.
        int opened = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&opened] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Only visible dialogs are counted, and each is rejected at once, so a dialog is
                // not counted again on the next tick.
                if (auto* d = dynamic_cast<CTimeLogicDlg*>(w); d && d->isVisible()) {
                    ++opened;
                    d->reject();
                }
            }
        });
        closer.start(5);
        act();
        return opened;
    }

    LogicTable table_;
    std::optional<CLogicListDlg> dlg_;
    // One entry per download started; each entry ends its own transfer when called.
    std::vector<std::function<void()>> ended_;
    consoletest::RecordedBoxes boxes_;
};

// Controls of a shown time-logic dialog.
QComboBox* channelOf(CTimeLogicDlg& d) {
    return findControl<QComboBox>(&d, ids::kTimeLogicChannelList);
}
QComboBox* actionOf(CTimeLogicDlg& d) {
    return findControl<QComboBox>(&d, ids::kTimeLogicAction);
}
void okOf(CTimeLogicDlg& d) {
    findControl<QPushButton>(&d, ids::kOk)->click();
}

TEST_F(LogicListDlgTest, ShowsItsColumnsAndTheUsedSlotsUpToTheFirstFreeOne) {
    table_.LogicAdd(rule(2, true, false, 8, 30, 0));
    LogicRecord everyDay = rule(16, false, true, 23, 59, 59, 2026, 12, 31);
    // Raw bytes override what make wrote: repeat 2 and action 0 are expected to show as 每天循环 and
    // 输出断开.
    everyDay.bytes[LogicRecord::kRepeat] = 2;
    everyDay.bytes[LogicRecord::kAction] = 0;
    table_.LogicAdd(everyDay);
    // Out of range on purpose: the zero date shows as 0-0-0, and repeat 0 and action 7 are
    // expected to show as 执行一次 and 输出闭合.
    LogicRecord odd = rule(0, true, false, 0, 0, 0, 0, 0, 0);
    odd.bytes[LogicRecord::kRepeat] = 0;
    odd.bytes[LogicRecord::kAction] = 7;
    table_.LogicAdd(odd);
    // A free slot in the middle (as an upload may leave one) ends the rows.
    table_.LogicAdd(rule(4, true, false, 1, 2, 3));
    // Slot 3 is emptied and slot 4 is filled behind it, so a used record sits after the free slot
    // and must not appear in the rows.
    table_.LogicReplace(3, LogicRecord{});
    table_.LogicReplace(4, rule(5, true, false, 1, 2, 3));

    CLogicListDlg& dlg = open();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "逻辑列表");
    EXPECT_EQ(dlg.objectName(), controlName(ids::kLogicListDialog));
    EXPECT_EQ(rows(),
              (std::vector<Row>{
                  {"1", "定时开关", "执行一次", "继电器:2", "2013-5-14 8:30:0  输出闭合"},
                  {"2", "定时开关", "每天循环", "继电器:16", "2026-12-31 23:59:59  输出断开"},
                  {"3", "定时开关", "执行一次", "继电器:0", "0-0-0 0:0:0  输出闭合"},
              }));

    QTableWidget* l = list();
    const std::vector<std::pair<std::string, int>> columns = {
        {"序号", 60}, {"逻辑类型", 80}, {"循环类型", 100}, {"输出继电器", 100}, {"动作模式", 460}};
    // ASSERT, because the loop below indexes columns 0 to 4.
    ASSERT_EQ(l->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(l->horizontalHeaderItem(c)->text().toStdString(), columns[c].first);
        EXPECT_EQ(l->columnWidth(c), columns[c].second);
    }
    EXPECT_TRUE(l->horizontalHeader()->defaultAlignment() & Qt::AlignLeft);
    EXPECT_TRUE(l->horizontalHeader()->sectionsMovable());
    EXPECT_TRUE(l->showGrid());
    EXPECT_EQ(l->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(l->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(l->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The widths sum to 60+80+100+100+460 = 800, so a viewport of 800 shows every column without
    // scrolling.
    EXPECT_GE(l->viewport()->width(), 800) << "every column in sight";

    const std::vector<std::pair<int, std::string>> buttons = {{ids::kOk, "添加逻辑"},
                                                              {ids::kLogicDownload, "下载逻辑"},
                                                              {ids::kLogicDelete, "删除逻辑"},
                                                              {ids::kLogicEdit, "编辑逻辑"},
                                                              {ids::kCancel, "取消"}};
    for (const auto& [id, text] : buttons) {
        ASSERT_NE(button(id), nullptr) << id;
        EXPECT_EQ(button(id)->text().toStdString(), text);
    }
    // Being the default button, 添加逻辑 is what Enter in the list triggers (see the keyClick in the
    // next test).
    EXPECT_TRUE(button(ids::kOk)->isDefault());
}

TEST_F(LogicListDlgTest, AddIsRefusedWhenTheTableIsFullAndOpensNoDialog) {
    // Varying seconds only give the 99 rules different bytes; the count is what matters here.
    for (int i = 0; i < 99; ++i) {
        table_.LogicAdd(rule(1, true, false, 0, 0, i % 60));
    }
    open();
    // The hundredth still goes in, as row 100.
    clickWithDialog(ids::kOk, [](CTimeLogicDlg& d) { okOf(d); });
    EXPECT_EQ(table_.LogicCount(), 100);
    ASSERT_EQ(list()->rowCount(), 100);
    EXPECT_EQ(list()->item(99, 0)->text().toStdString(), "100");
    EXPECT_TRUE(boxes_.messages.empty());

    // The refusal comes before any dialog would open: no time-logic dialog appears, only the
    // recorded box.
    EXPECT_EQ(dialogsOpenedBy([this] { button(ids::kOk)->click(); }), 0);
    EXPECT_EQ(boxes_.messages, std::vector<std::string>{"已经到最大逻辑条数!"});
    // Standard style here, unlike the Plain boxes of the channel naming dialog.
    EXPECT_EQ(boxes_.styles, std::vector<MessageBoxStyle>{MessageBoxStyle::Standard});
    EXPECT_EQ(table_.LogicCount(), 100);
}

TEST_F(LogicListDlgTest, AddEditAndDeleteChangeTheTableAndTheRows) {
    table_.LogicAdd(rule(1, true, false, 1, 0, 0));
    table_.LogicAdd(rule(2, true, false, 2, 0, 0));
    table_.LogicAdd(rule(3, true, false, 3, 0, 0));
    open();

    // Enter is 添加逻辑; a cancelled dialog adds nothing.
    consoletest::WhenShown<CTimeLogicDlg>([](CTimeLogicDlg& d) {
        // m_bEdit 0 marks an add.
        EXPECT_EQ(d.m_bEdit, 0);
        d.reject();
    });
    // Return on the list activates the default button, 添加逻辑.
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(table_.LogicCount(), 3);

    clickWithDialog(ids::kOk, [](CTimeLogicDlg& d) {
        // Index 9 is channel 10, as checked below: the channel list's index is the channel minus
        // one.
        channelOf(d)->setCurrentIndex(9);
        findControl<QTimeEdit>(&d, ids::kTimeLogicTime)->setTime(QTime(4, 5, 6));
        okOf(d);
    });
    ASSERT_EQ(table_.LogicCount(), 4);
    EXPECT_EQ(table_.slot(3).channel(), 10);
    ASSERT_EQ(rows().size(), 4u);
    EXPECT_EQ(rows()[3][0], "4");
    EXPECT_EQ(rows()[3][3], "继电器:10");

    // Edit opens the selected row's rule; 确定 replaces it in place.
    select(1);
    clickWithDialog(ids::kLogicEdit, [](CTimeLogicDlg& d) {
        EXPECT_EQ(d.m_bEdit, 1);
        EXPECT_EQ(d.m_row, 1);
        // The rule in row 1 has channel 2, so index 1.
        EXPECT_EQ(channelOf(d)->currentIndex(), 1);
        actionOf(d)->setCurrentIndex(CTimeLogicDlg::kActionOpen);
        okOf(d);
    });
    EXPECT_EQ(table_.LogicCount(), 4);
    EXPECT_FALSE(table_.slot(1).closes());
    // Only the action changed: the time 2:0:0 is kept and the text now ends in 输出断开.
    EXPECT_EQ(rows()[1][4], "2013-5-14 2:0:0  输出断开");
    select(2);
    clickWithDialog(ids::kLogicEdit, [](CTimeLogicDlg& d) {
        actionOf(d)->setCurrentIndex(CTimeLogicDlg::kActionOpen);
        d.reject();
    });
    EXPECT_TRUE(table_.slot(2).closes()) << "取消 changes nothing";

    // Delete row 1: the rows after it move up.
    select(0);
    button(ids::kLogicDelete)->click();
    EXPECT_EQ(table_.LogicCount(), 3);
    const std::vector<Row> left = rows();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ((Row{left[0][0], left[0][3]}), (Row{"1", "继电器:2"}));
    EXPECT_EQ((Row{left[1][0], left[1][3]}), (Row{"2", "继电器:3"}));
    EXPECT_EQ((Row{left[2][0], left[2][3]}), (Row{"3", "继电器:10"}));

    // The refill leaves nothing selected: a second 删除逻辑 must not take the rule that
    // moved into the deleted one's row.
    EXPECT_FALSE(list()->selectionModel()->hasSelection());
    button(ids::kLogicDelete)->click();
    EXPECT_EQ(table_.LogicCount(), 3);

    // With no row selected, edit and delete do nothing.
    list()->clearSelection();
    EXPECT_EQ(dialogsOpenedBy([this] { button(ids::kLogicEdit)->click(); }), 0);
    button(ids::kLogicDelete)->click();
    EXPECT_EQ(table_.LogicCount(), 3);
    EXPECT_TRUE(boxes_.messages.empty());

    // 取消 closes; the table keeps what was done.
    button(ids::kCancel)->click();
    // 取消 ends the dialog with Rejected, and the three deletes and edits stay in the table.
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(table_.LogicCount(), 3);
    EXPECT_TRUE(ended_.empty()) << "nothing reaches the board";
}

TEST_F(LogicListDlgTest, ADoubleClickEditsTheRow) {
    table_.LogicAdd(rule(1, true, false, 1, 0, 0));
    table_.LogicAdd(rule(2, true, false, 2, 0, 0));
    open();
    QTableWidget* l = list();
    // The centre of row 1, column 2, is where both clicks land.
    const QRect cell = l->visualRect(l->model()->index(1, 2));
    consoletest::WhenShown<CTimeLogicDlg>([](CTimeLogicDlg& d) {
        EXPECT_EQ(d.m_row, 1);
        // Index 6 is channel 7.
        channelOf(d)->setCurrentIndex(6);
        okOf(d);
    });
    // The first click of the pair selects the row, as the user's would.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(table_.slot(1).channel(), 7);
    // Row 0 is untouched, so the double click edited the row under the pointer and not the first
    // one.
    EXPECT_EQ(table_.slot(0).channel(), 1);
    EXPECT_EQ(rows()[1][3], "继电器:7");
}

TEST_F(LogicListDlgTest, DownloadClosesTheListOnlyOnceTheTransferHasEnded) {
    table_.LogicAdd(rule(2, true, false, 8, 30, 0));
    open();
    // The click hands one end callback to the starter and leaves the list open.
    button(ids::kLogicDownload)->click();
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_TRUE(dlg_->isVisible());
    // Rejected is what result() reads before the dialog has finished, so this shows it has not
    // closed yet.
    EXPECT_EQ(dlg_->result(), QDialog::Rejected) << "still waiting";

    // While it runs, nothing starts a second transfer or changes the table being sent.
    dlg_->OnDownloadLogic();
    button(ids::kLogicDownload)->click();
    EXPECT_EQ(ended_.size(), 1u);
    select(0);
    button(ids::kLogicDelete)->click();
    dlg_->OnDeleteLogic();
    // Neither add nor edit may open a dialog while the transfer runs; dialogsOpenedBy would count
    // any that did.
    EXPECT_EQ(dialogsOpenedBy([this] {
                  dlg_->OnAddLogic();
                  dlg_->OnEditLogic();
              }),
              0);
    EXPECT_EQ(table_.LogicCount(), 1);

    // Only the end of the transfer accepts and hides the list.
    ended_[0]();
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg_->isVisible());
    // A second call to the same callback must not reopen the list or change the result.
    ended_[0](); // a second end changes nothing
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);

    // An end that comes after the user closed the list, or after it is gone, is harmless.
    ended_.clear();
    open();
    button(ids::kLogicDownload)->click();
    ASSERT_EQ(ended_.size(), 1u);
    button(ids::kCancel)->click();
    // Destroying the dialog leaves its callback alive in ended_; calling it afterwards must not
    // touch the destroyed dialog.
    dlg_.reset();
    ended_[0]();
    EXPECT_EQ(table_.LogicCount(), 1);
}

} // namespace
