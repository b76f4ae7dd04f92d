// The trigger dialog on its own: what it shows for a stored setting, its two boxes, and
// what 确定 accepts, refuses and hands on. The file is written by the panel (see
// zelkor_view_test).
#include "pctool/console/trigger_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "tests/pctool/console/recorded_boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

// One call of the accept callback; the defaulted equality lets a whole list of calls be compared
// at once.
struct Results {
    int press, period, level;
    bool operator==(const Results&) const = default;
};

class TriggerDlgTest : public ::testing::Test {
protected:
    // Each call replaces any earlier dialog in dlg_, so one test can open several in turn. The
    // callback records every (press, period, level) it receives and returns acceptResult_, which
    // lets a test make the store fail.
    CTriggerDlg& open(const TriggerSetting& stored) {
        dlg_.emplace(1, 3, stored, [this](int press, int period, int level) {
            handed_.push_back({press, period, level});
            return acceptResult_;
        });
        return *dlg_;
    }

    // These lookups dereference dlg_, so open must have been called first.
    QCheckBox* pulseBox() { return findControl<QCheckBox>(&*dlg_, ids::kTriggerPulseBox); }
    QCheckBox* levelBox() { return findControl<QCheckBox>(&*dlg_, ids::kTriggerLevelBox); }
    QComboBox* levelList() { return findControl<QComboBox>(&*dlg_, ids::kTriggerLevelList); }
    QLineEdit* periodEdit() { return findControl<QLineEdit>(&*dlg_, ids::kTriggerPeriodEdit); }
    void pressOk() { findControl<QPushButton>(&*dlg_, ids::kOk)->click(); }

    std::optional<CTriggerDlg> dlg_;
    std::vector<Results> handed_;
    bool acceptResult_ = true;
    consoletest::RecordedBoxes boxes_;
    // The references alias the recorder's vectors; boxes_ is declared above them, so it is built
    // before they bind to it.
    std::vector<std::string>& messages_ = boxes_.messages;
    std::vector<MessageBoxStyle>& styles_ = boxes_.styles;
};

TEST_F(TriggerDlgTest, OpensWithTheStoredSetting) {
    const struct {
        const char* what;
        TriggerSetting stored;
        bool pulse;
        int index;
        const char* period;
    } cases[] = {
        {"no keys", {}, false, 1, ""},
        {"pulse, high, 10 s", {1, "10", 10, 1}, true, 1, "10"},
        {"pulse, low", {1, "3", 3, 0}, true, 0, "3"},
        {"level mode keeps the stored period out of sight", {0, "9", 9, 0}, false, 1, ""},
        {"a level the list has no item for stays on 高电平1", {1, "10", 10, 5}, true, 1, "10"},
        {"-1 from an older tool too", {1, "10", 10, -1}, true, 1, "10"},
        {"the period as stored, letters and all", {1, "7abc", 7, 1}, true, 1, "7abc"},
        {"a pulse flag other than 1 is level mode", {2, "10", 10, 0}, false, 1, ""},
    };
    // open replaces the dialog each round, so each case starts from a fresh dialog on its stored
    // setting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTriggerDlg& dlg = open(c.stored);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "触发设置");
        EXPECT_EQ(dlg.objectName(), controlName(ids::kTriggerDialog));
        EXPECT_EQ(pulseBox()->isChecked(), c.pulse);
        EXPECT_EQ(levelBox()->isChecked(), !c.pulse);
        EXPECT_EQ(periodEdit()->isEnabled(), c.pulse);
        EXPECT_EQ(levelList()->isEnabled(), c.pulse);
        EXPECT_EQ(levelList()->currentIndex(), c.index);
        EXPECT_EQ(periodEdit()->text().toStdString(), c.period);
    }
    // These checks read the last case's dialog; the list items and the length limit are the same
    // for every stored setting.
    EXPECT_EQ(levelList()->count(), 2);
    EXPECT_EQ(levelList()->itemText(0).toStdString(), "低电平0");
    EXPECT_EQ(levelList()->itemText(1).toStdString(), "高电平1");
    EXPECT_EQ(periodEdit()->maxLength(), 5);
}

TEST_F(TriggerDlgTest, TickingOneBoxClearsTheOtherAndBothMayEndClear) {
    open({});
    pulseBox()->click();
    EXPECT_TRUE(pulseBox()->isChecked());
    EXPECT_FALSE(levelBox()->isChecked());
    EXPECT_TRUE(periodEdit()->isEnabled());
    EXPECT_TRUE(levelList()->isEnabled());

    // Ticking the level box while pulse is ticked clears pulse and disables the period edit.
    levelBox()->click();
    EXPECT_FALSE(pulseBox()->isChecked());
    EXPECT_TRUE(levelBox()->isChecked());
    EXPECT_FALSE(periodEdit()->isEnabled());

    // Clearing the ticked box changes nothing else.
    levelBox()->click();
    EXPECT_FALSE(pulseBox()->isChecked());
    EXPECT_FALSE(levelBox()->isChecked());
    EXPECT_FALSE(periodEdit()->isEnabled());
    // A tick enables the fields and the clear that follows leaves them enabled, so after these two
    // clicks the fields are on while both boxes are clear.
    pulseBox()->click();
    pulseBox()->click();
    EXPECT_FALSE(pulseBox()->isChecked());
    EXPECT_FALSE(levelBox()->isChecked());
    EXPECT_TRUE(periodEdit()->isEnabled()) << "clearing leaves the fields as they were";

    // Both clear: 确定 stores level mode, whatever the fields hold.
    periodEdit()->setText("12");
    pressOk();
    // With neither box ticked, the values handed on are (0, 0, 0) and the typed 12 is ignored.
    EXPECT_EQ(handed_, (std::vector<Results>{{0, 0, 0}}));
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(TriggerDlgTest, OkChecksThePeriodAndHandsOnTheResults) {
    const struct {
        const char* period;
        int level;
        const char* message; // nullptr: accepted
        Results handed;
    } cases[] = {
        {"255", 1, nullptr, {1, 255, 1}},
        {"1", 0, nullptr, {1, 1, 0}},
        {"7abc", 1, nullptr, {1, 7, 1}},
        {" 10", 0, nullptr, {1, 10, 0}},
        {"256", 1, "选择点动周期范围1~255秒之间!", {}},
        {"-5", 1, "选择点动周期范围1~255秒之间!", {}},
        {"0", 1, "选择点动周期为0!", {}},
        {"", 1, "选择点动周期为0!", {}},
        {"abc", 1, "选择点动周期为0!", {}},
    };
    // Calls, messages and styles are cleared on each round because the fixture lives across the
    // whole loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        handed_.clear();
        messages_.clear();
        styles_.clear();
        open({});
        // Pulse is ticked first because an empty setting opens in level mode with the fields
        // disabled.
        pulseBox()->click();
        // Worked through the table: '7abc' is accepted as 7 and ' 10' as 10. Text with no number
        // reads as 0 and gets the zero message, while 256 and -5 get the range message.
        levelList()->setCurrentIndex(c.level);
        periodEdit()->setText(QString::fromUtf8(c.period));
        pressOk();
        if (c.message == nullptr) {
            EXPECT_TRUE(messages_.empty());
            EXPECT_EQ(handed_, std::vector<Results>{c.handed});
            EXPECT_EQ(dlg_->result(), QDialog::Accepted);
            // The dialog's own fields hold the same three values as the callback received, once 确定
            // was accepted.
            EXPECT_EQ((Results{dlg_->m_press, dlg_->m_period, dlg_->m_level}), c.handed);
        } else {
            EXPECT_EQ(messages_, std::vector<std::string>{c.message});
            EXPECT_EQ(styles_, std::vector<MessageBoxStyle>{MessageBoxStyle::Plain});
            EXPECT_TRUE(handed_.empty()) << "nothing is handed on";
            EXPECT_NE(dlg_->result(), QDialog::Accepted);
            // A refused 确定 leaves the typed text and the pulse choice untouched, so the user can
            // correct them.
            EXPECT_EQ(periodEdit()->text().toStdString(), c.period) << "the typed text stays";
            EXPECT_TRUE(pulseBox()->isChecked());
        }
    }
}

TEST_F(TriggerDlgTest, StaysOpenWhenTheResultsCannotBeStored) {
    // A false from the callback means the values could not be stored.
    acceptResult_ = false;
    open({1, "10", 10, 1});
    pressOk();
    EXPECT_EQ(handed_, (std::vector<Results>{{1, 10, 1}}));
    EXPECT_NE(dlg_->result(), QDialog::Accepted);
    // m_press stays 0 although 1 was handed on, because the dialog keeps its fields only when the
    // callback accepts.
    EXPECT_EQ(dlg_->m_press, 0) << "results only of an accepted 确定";
    EXPECT_TRUE(pulseBox()->isChecked());
}

} // namespace
