// The channel naming dialog on its own: prefilled with the shown name, an edit that takes
// no more than 62 GBK bytes and never half a character, whether typed or pasted, and a
// 确定 that refuses what devconfig.ini cannot hold. The file is written by the panel (see
// zelkor_view_test).
#include "pctool/console/channel_name_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "tests/pctool/console/recorded_boxes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class ChannelNameDlgTest : public ::testing::Test {
protected:
    CChannelNameDlg& open(const std::string& name) {
        dlg_.emplace(QString::fromStdString(name), [this](const QString& typed) {
            handed_.push_back(typed.toStdString());
            return acceptResult_;
        });
        return *dlg_;
    }
    QLineEdit* edit() { return findControl<QLineEdit>(&*dlg_, ids::kChannelNameEdit); }
    std::string text() { return edit()->text().toStdString(); }
    void pressOk() { findControl<QPushButton>(&*dlg_, ids::kOk)->click(); }
    // Key by key, each with its text, as a keyboard or an input method delivers it.
    void type(const std::string& utf8) {
        for (const QChar c : QString::fromStdString(utf8)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(edit(), &press);
        }
    }

    std::optional<CChannelNameDlg> dlg_;
    std::vector<std::string> handed_;
    bool acceptResult_ = true;
    consoletest::RecordedBoxes boxes_;
    std::vector<std::string>& messages_ = boxes_.messages;
    std::vector<MessageBoxStyle>& styles_ = boxes_.styles;
};

TEST_F(ChannelNameDlgTest, ShowsTheNameItWasGivenAndHandsOnWhatIsTyped) {
    CChannelNameDlg& dlg = open("DO1:");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "通道命名");
    EXPECT_EQ(dlg.objectName(), controlName(ids::kChannelNameDialog));
    EXPECT_EQ(text(), "DO1:");
    pressOk();
    EXPECT_EQ(handed_, std::vector<std::string>{"DO1:"}) << "the default caption as it is";
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    for (const char* name : {"水泵 2", ""}) {
        handed_.clear();
        open("DO2:");
        edit()->setText(QString::fromUtf8(name));
        pressOk();
        EXPECT_EQ(handed_, std::vector<std::string>{name});
        EXPECT_EQ(dlg_->m_name.toStdString(), name);
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ChannelNameDlgTest, TakesNoMoreThan62GbkBytesNorHalfACharacter) {
    const struct {
        const char* what;
        std::string before;
        std::string typed;
        std::string after;
    } cases[] = {
        {"a Chinese character as bytes 61 and 62", std::string(60, 'a'), "灯",
         std::string(60, 'a') + "灯"},
        {"byte 63 is refused", std::string(62, 'a'), "b", std::string(62, 'a')},
        {"a Chinese character would need bytes 62 and 63", std::string(61, 'a'), "灯",
         std::string(61, 'a')},
        {"but an ASCII character still fits there", std::string(61, 'a'), "灯b",
         std::string(61, 'a') + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.before);
        edit()->setFocus();
        edit()->end(false);
        type(c.typed);
        EXPECT_EQ(text(), c.after);
    }

    // A paste that would not fit, or would put a line break in the name, is not taken.
    std::string long32;
    for (int i = 0; i < 32; ++i) {
        long32 += "灯";
    }
    for (const std::string& pasted : {long32, std::string("a\nb")}) {
        open("DO3:");
        edit()->end(false);
        edit()->insert(QString::fromStdString(pasted));
        EXPECT_EQ(text(), "DO3:");
    }
    // A name copied with the line break that ends it is taken without the break.
    open("");
    edit()->insert(QStringLiteral("Pump\r\n"));
    EXPECT_EQ(text(), "Pump");
}

TEST_F(ChannelNameDlgTest, RefusesANameTheFileCannotHold) {
    std::string tooLong(61, 'a');
    tooLong += "灯"; // shown from a file edited by hand
    const struct {
        std::string name;
        const char* message;
    } cases[] = {
        {"灯😀", CChannelNameDlg::kRefuseNotInGbk},
        {tooLong, "通道名太长，最多62个字节(一个汉字占2个字节)!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        styles_.clear();
        open("DO4:");
        edit()->setText(QString::fromStdString(c.name));
        pressOk();
        EXPECT_EQ(messages_, std::vector<std::string>{c.message});
        EXPECT_EQ(styles_, std::vector<MessageBoxStyle>{MessageBoxStyle::Plain});
        EXPECT_TRUE(handed_.empty());
        EXPECT_NE(dlg_->result(), QDialog::Accepted);
        EXPECT_EQ(text(), c.name) << "what was typed stays to be mended";
    }

    // Nor does it close when the name could not be stored.
    acceptResult_ = false;
    open("DO4:");
    pressOk();
    EXPECT_EQ(handed_, std::vector<std::string>{"DO4:"});
    EXPECT_NE(dlg_->result(), QDialog::Accepted);
}

} // namespace
