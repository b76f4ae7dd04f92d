// An output's trigger setting and name as a user sets them from the console of a window
// connected to the board simulator on 127.0.0.1: the keys the dialogs store, the one
// frame a click on a pulse output sends, what a pulse setting the board cannot carry
// does, and a name kept in GBK across a disconnect and a reconnect.
#include "frame_fixture.h"

#include "common/log.h"
#include "pctool/console/channel_name_dlg.h"
#include "pctool/console/relay_indicator.h"
#include "pctool/console/trigger_dlg.h"
#include "pctool/console/zelkor_view.h"
#include "pctool/platform/gbk_text.h"
#include "tests/pctool/console/modal_dialog.h"
#include "tests/support/sim_process.h"

#include <QCheckBox>

#include <algorithm>
#include <mutex>

namespace {

constexpr const char* kPoll = "01 03 00 10 00 02 C5 CE";

class ChannelSettingsLink : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        board_ = simtest::startBoardSim({});
        ASSERT_NE(board_.tcpPort, 0);
    }

    void writeBoard(const std::string& extra = "") {
        writeFile("[Device]\r\nCount=1\r\n[PLC1]\r\nName=Sim\r\nAddress=127.0.0.1\r\nComMode=1"
                  "\r\nComAddr=1\r\n" +
                  extra);
    }

    CMainFrame& openConnected() {
        CMainFrame& frame = openTraced();
        connect(frame);
        return frame;
    }

    // A window on the simulator with every frame it sends recorded, not yet connected.
    CMainFrame& openTraced() {
        CMainFrame& frame = openFrame();
        frame.setBoardTcpPort(board_.tcpPort);
        frame.setLinkTrace(
            [this](const char* direction, const std::uint8_t* data, std::size_t length) {
                if (std::string(direction) == "sent") {
                    const std::lock_guard<std::mutex> hold(lock_);
                    sent_.push_back(common::toHex(data, length));
                }
            });
        frame.show();
        return frame;
    }

    void connect(CMainFrame& frame) {
        select(1);
        ASSERT_EQ(frame.ConnectSelected(), 1);
        ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Connected; }));
        const std::size_t from = sentCount();
        ASSERT_TRUE(waitFor([&] { return sentCount() > from; })) << "polling";
    }

    bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
        return QTest::qWaitFor(condition, ms);
    }

    std::size_t sentCount() {
        const std::lock_guard<std::mutex> hold(lock_);
        return sent_.size();
    }

    // What went out from position `from` on, polls left out.
    std::vector<std::string> commandsSince(std::size_t from) {
        const std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> out;
        for (std::size_t i = from; i < sent_.size(); ++i) {
            if (sent_[i] != kPoll) {
                out.push_back(sent_[i]);
            }
        }
        return out;
    }

    // Clicks DO n's indicator and returns what went out, polls left out, once a few polls
    // have followed the click (so anything it sent has gone out).
    std::vector<std::string> click(int n) {
        const std::size_t mark = sentCount();
        QTest::mouseClick(frame_->rightView()->indicator(n - 1), Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] {
            const std::lock_guard<std::mutex> hold(lock_);
            return std::count(sent_.begin() + static_cast<long>(mark), sent_.end(), kPoll) >= 3;
        }));
        return commandsSince(mark);
    }

    QPushButton* channelButton(int n, bool naming) {
        const ids::ChannelControls& row = ids::kChannelControls[n - 1];
        return findControl<QPushButton>(frame_->rightView(),
                                        naming ? row.nameButton : row.settingsButton);
    }

    std::string nameLabel(int n) {
        return findControl<QLabel>(frame_->rightView(), ids::kChannelControls[n - 1].nameLabel)
            ->text()
            .toStdString();
    }

    simtest::BoardSim board_;
    std::mutex lock_;
    std::vector<std::string> sent_;
};

TEST_F(ChannelSettingsLink, PulseModeSetInTheDialogMakesAClickSendOnlyThePulse) {
    writeBoard();
    openConnected();

    // A level output first: the click reads and writes the output word.
    EXPECT_EQ(click(3), std::vector<std::string>{"01 06 00 10 00 04 89 CC"});

    consoletest::WhenShown<CTriggerDlg>([](CTriggerDlg& dlg) {
        findControl<QCheckBox>(&dlg, ids::kTriggerPulseBox)->click();
        findControl<QComboBox>(&dlg, ids::kTriggerLevelList)->setCurrentIndex(1);
        findControl<QLineEdit>(&dlg, ids::kTriggerPeriodEdit)->setText("10");
        findControl<QPushButton>(&dlg, ids::kOk)->click();
    });
    channelButton(3, false)->click();
    EXPECT_NE(fileBytes().find("[PLC1]\r\nName=Sim\r\nAddress=127.0.0.1\r\nComMode=1\r\n"
                               "ComAddr=1\r\nDO3_Press=1\r\nDO3_PCycle=10\r\nDO3_PMode=1\r\n"),
              std::string::npos)
        << fileBytes();

    // Channel 2 (DO3), level 1, 10 s; the register is neither read nor written.
    EXPECT_EQ(click(3), std::vector<std::string>{"01 50 02 01 0A 28 97"});
    EXPECT_TRUE(messages_.empty());
}

// A setting the board byte cannot carry, left by hand or by an older tool: a level other
// than low pulses high, as the dialog shows it; a period outside 1..255 sends nothing at
// all (neither a pulse of another length nor a switch) and says so.
TEST_F(ChannelSettingsLink, APulseSettingTheBoardCannotCarryIsNeverCutToAByte) {
    const struct {
        const char* what;
        const char* keys;
        std::vector<std::string> sent;
        bool told;
    } cases[] = {
        {"level -1",
         "DO3_Press=1\r\nDO3_PCycle=10\r\nDO3_PMode=-1\r\n",
         {"01 50 02 01 0A 28 97"},
         false},
        {"level 5",
         "DO3_Press=1\r\nDO3_PCycle=10\r\nDO3_PMode=5\r\n",
         {"01 50 02 01 0A 28 97"},
         false},
        {"period 0", "DO3_Press=1\r\nDO3_PCycle=0\r\nDO3_PMode=1\r\n", {}, true},
        {"period 300", "DO3_Press=1\r\nDO3_PCycle=300\r\nDO3_PMode=1\r\n", {}, true},
        {"period missing", "DO3_Press=1\r\n", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBoard(c.keys);
        messages_.clear();
        openConnected();
        EXPECT_EQ(click(3), c.sent);
        if (c.told) {
            EXPECT_EQ(messages_,
                      std::vector<std::string>{
                          "DO3的点动周期不在1~255秒之间，没有发送，请在\"设置\"中重新设置!"});
        } else {
            EXPECT_TRUE(messages_.empty());
        }
        frame_.reset();
    }
}

TEST_F(ChannelSettingsLink, ANameIsKeptInGbkAndShownAgainAfterAReconnect) {
    writeBoard();
    CMainFrame& frame = openConnected();
    consoletest::WhenShown<CChannelNameDlg>([](CChannelNameDlg& dlg) {
        auto* edit = findControl<QLineEdit>(&dlg, ids::kChannelNameEdit);
        EXPECT_EQ(edit->text().toStdString(), "DO2:");
        edit->setText(QString::fromUtf8("客厅灯"));
        findControl<QPushButton>(&dlg, ids::kOk)->click();
    });
    channelButton(2, true)->click();
    EXPECT_EQ(nameLabel(2), "客厅灯");
    const std::string gbk = "DO2=\xBF\xCD\xCC\xFC\xB5\xC6\r\n";
    EXPECT_NE(fileBytes().find(gbk), std::string::npos) << fileBytes();

    frame.Disconnect();
    ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }));
    EXPECT_EQ(nameLabel(2), "客厅灯");
    // Still the panel's board while disconnected: naming goes on. An empty name shows
    // nothing until the names are read again.
    const auto rename = [this](int n, const char* name) {
        consoletest::WhenShown<CChannelNameDlg>([name](CChannelNameDlg& dlg) {
            findControl<QLineEdit>(&dlg, ids::kChannelNameEdit)->setText(QString::fromUtf8(name));
            findControl<QPushButton>(&dlg, ids::kOk)->click();
        });
        channelButton(n, true)->click();
    };
    rename(5, "水泵");
    rename(1, "");
    EXPECT_EQ(nameLabel(1), "");

    // The reconnect reads every name from the file again; so does a new start.
    connect(frame);
    EXPECT_EQ(nameLabel(2), "客厅灯");
    EXPECT_EQ(nameLabel(5), "水泵");
    EXPECT_EQ(nameLabel(1), "DO1:");
    frame_.reset();
    openConnected();
    EXPECT_EQ(nameLabel(2), "客厅灯");
    EXPECT_EQ(nameLabel(5), "水泵");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ChannelSettingsLink, AConnectUnderWayLeavesTheChannelButtonsWithThePanelsBoard) {
    // The second board cannot be reached: its connect fails on its own time.
    writeFile("[Device]\r\nCount=2\r\n[PLC1]\r\nName=Sim\r\nAddress=127.0.0.1\r\nComMode=1\r\n"
              "ComAddr=1\r\n[PLC2]\r\nName=Gone\r\nAddress=/nonexistent/tty\r\nComMode=3\r\n");
    CMainFrame& frame = openTraced();
    const auto connectGone = [&] {
        select(2);
        ASSERT_EQ(frame.ConnectSelected(), 1);
        ASSERT_EQ(frame.linkState(), CMainFrame::LinkState::Connecting);
    };

    // Before any board was connected a connect on its way gives the panel none yet.
    connectGone();
    // Should the dialog open, the test closes it and fails instead of waiting on it.
    QTimer::singleShot(2000, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dlg = dynamic_cast<CTriggerDlg*>(widget);
                dlg != nullptr && dlg->isVisible()) {
                ADD_FAILURE() << "the trigger dialog opened for a board not connected yet";
                dlg->reject();
            }
        }
    });
    channelButton(1, false)->click();
    ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }));
    EXPECT_EQ(messages_, (std::vector<std::string>{"还没选择设备!", "连接设备出错！"}));
    EXPECT_EQ(fileBytes().find("DO1_Press"), std::string::npos) << fileBytes();

    // After one: a name given while the other board's connect runs, and fails, is the
    // shown board's.
    connect(frame);
    frame.Disconnect();
    ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }));
    messages_.clear();
    connectGone();
    consoletest::WhenShown<CChannelNameDlg>([&](CChannelNameDlg& dlg) {
        EXPECT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }));
        findControl<QLineEdit>(&dlg, ids::kChannelNameEdit)->setText(QStringLiteral("Lamp"));
        findControl<QPushButton>(&dlg, ids::kOk)->click();
    });
    channelButton(1, true)->click();
    EXPECT_EQ(messages_, std::vector<std::string>{"连接设备出错！"});
    EXPECT_EQ(nameLabel(1), "Lamp");
    const std::string file = fileBytes();
    EXPECT_LT(file.find("DO1=Lamp"), file.find("[PLC2]")) << file;
}

} // namespace
