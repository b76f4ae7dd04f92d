// The board's clock and identity from the window, against the board simulator on
// 127.0.0.1 and its pty: 设置时间 with its exact frame and messages, 读设备信息 with the
// status line, its four reads under one hold of the link lock, each failed read's message
// with the old line kept and nothing read after it, and a disconnect or exit while the
// board is being asked.
#include "sim_board_fixture.h"

#include "common/log.h"
#include "pctool/console/set_time_dlg.h"
#include "pctool/console/zelkor_view.h"

#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <regex>

namespace {

constexpr const char* kPoll = "01 03 00 10 00 02 C5 CE";
constexpr const char* kReadClock = "01 03 00 70 00 08 45 D7";
constexpr const char* kReadAddress = "01 03 00 76 00 02 25 D1";
constexpr const char* kReadCount = "01 03 00 78 00 02 44 12";
constexpr const char* kReadFirmware = "01 03 00 79 00 02 15 D2";
// 2013-05-14 08:30:00: the year low byte first, the CRC of the first 11 bytes, and the
// block's spare byte, which the CRC overwrote, left as the zero it was.
constexpr const char* kSetClock = "01 10 00 70 DD 07 05 0E 08 1E 00 4E 99 00";
constexpr const char* kOldLine = "设备时间 2000-1-1 0:0:0,通讯地址:9,逻辑数:9,固件版本:9.9";

// What the frame's links sent, in order, polls left out.
class Commands {
public:
    CModbusLink::Trace trace() {
        return [this](const char* direction, const std::uint8_t* data, std::size_t length) {
            const std::string frame = common::toHex(data, length);
            // Requests that could not leave (a TCP link cut off by silence) trace as "".
            if (std::string(direction) == "sent" && frame != kPoll && !frame.empty()) {
                const std::lock_guard<std::mutex> hold(lock_);
                sent_.push_back(frame);
            }
        };
    }
    std::vector<std::string> sent() {
        const std::lock_guard<std::mutex> hold(lock_);
        return sent_;
    }

    void clear() {
        const std::lock_guard<std::mutex> hold(lock_);
        sent_.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::string> sent_;
};

class DeviceInfoLink : public SimBoardFixture {
protected:
    bool connectBoard(bool serial, const std::vector<std::string>& simArgs = {}) {
        return connectSimBoard(
            serial, simArgs, [this](CMainFrame& frame) { frame.setLinkTrace(commands_.trace()); });
    }

    QPushButton* button(int id) { return findControl<QPushButton>(frame_->rightView(), id); }
    QLabel* statusLine() { return findControl<QLabel>(frame_->rightView(), ids::kStatusLine); }
    std::string statusBarText() { return frame_->statusBar()->currentMessage().toStdString(); }

    // 设置时间, the dialog set to `when` and closed with 确定 (or 取消 when `ok` is false).
    void setTime(const QDateTime& when, bool ok = true) {
        QTimer::singleShot(0, [when, ok] {
            auto* dialog = dynamic_cast<CSetTimeDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->SetDateTime(when);
            findControl<QPushButton>(dialog, ok ? ids::kOk : ids::kCancel)->click();
        });
        button(ids::kSetTime)->click();
    }

    bool waitForMessage() {
        return QTest::qWaitFor([&] { return !messages_.empty(); }, 8000);
    }
    bool waitUntilIdle() {
        return QTest::qWaitFor([&] { return button(ids::kReadInfo)->isEnabled(); }, 8000);
    }

    Commands commands_;
};

const QDateTime k20130514{QDate(2013, 5, 14), QTime(8, 30, 0)};

TEST_F(DeviceInfoLink, SetsTheClockWithItsExactFrameAndReadsItBackOnTheStatusLine) {
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "pty" : "TCP");
        ASSERT_TRUE(connectBoard(serial, {"--firmware", "2.a", "--records", "3"}));
        messages_.clear();

        setTime(k20130514, false);
        QTest::qWait(300);
        EXPECT_TRUE(commands_.sent().empty()) << "取消 sends nothing";
        EXPECT_TRUE(messages_.empty());

        setTime(k20130514);
        // The board is asked off the GUI thread; meanwhile the window says so.
        EXPECT_EQ(statusBarText(), "正在同步时间...");
        EXPECT_FALSE(button(ids::kReadInfo)->isEnabled());
        ASSERT_TRUE(waitForMessage());
        EXPECT_EQ(messages_, std::vector<std::string>{"同步时间成功!"});
        EXPECT_EQ(commands_.sent(), std::vector<std::string>{kSetClock});
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(statusBarText(), "就绪");

        messages_.clear();
        button(ids::kReadInfo)->click();
        EXPECT_EQ(statusBarText(), "正在读设备信息...");
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_TRUE(messages_.empty());
        // The board's clock runs on from the time set.
        EXPECT_TRUE(std::regex_match(statusLine()->text().toStdString(),
                                     std::regex("设备时间 2013-5-14 8:30:[0-3],通讯地址:1,"
                                                "逻辑数:3,固件版本:2\\.a")))
            << statusLine()->text().toStdString();
        frame_.reset();
        commands_.clear();
    }
}

TEST_F(DeviceInfoLink, NoPollFallsBetweenTheFourReads) {
    // Every frame this time, polls included.
    std::mutex lock;
    std::vector<std::string> all;
    ASSERT_TRUE(connectBoard(false));
    frame_->Disconnect();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame_->linkState() == CMainFrame::LinkState::Idle; }, 5000));
    frame_->setLinkTrace([&](const char* direction, const std::uint8_t* data, std::size_t n) {
        if (std::string(direction) == "sent") {
            const std::lock_guard<std::mutex> hold(lock);
            all.push_back(common::toHex(data, n));
        }
    });
    ASSERT_EQ(frame_->ConnectSelected(), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return frame_->linkState() == CMainFrame::LinkState::Connected; }, 5000));
    // Several times, so that polls are due while the reads run.
    for (int i = 0; i < 3; ++i) {
        button(ids::kReadInfo)->click();
        ASSERT_TRUE(waitUntilIdle());
    }
    frame_->Disconnect();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame_->linkState() == CMainFrame::LinkState::Idle; }, 5000));
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(std::count(all.begin(), all.end(), kReadClock), 3);
    // The monitor kept polling, and waited for the lock while the reads ran.
    EXPECT_GE(std::count(all.begin(), all.end(), kPoll), 3);
    for (auto at = all.begin(); (at = std::find(at, all.end(), kReadClock)) != all.end(); ++at) {
        ASSERT_GE(all.end() - at, 4);
        EXPECT_EQ(std::vector<std::string>(at, at + 4),
                  (std::vector<std::string>{kReadClock, kReadAddress, kReadCount, kReadFirmware}));
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DeviceInfoLink, EachFailedReadShowsItsMessageKeepsTheOldLineAndReadsNothingAfter) {
    // Over the pty: a silent serial board leaves the link open, so anything read after
    // the failure would show on the wire.
    const struct {
        const char* silentRegister;
        const char* message;
        std::vector<std::string> reads;
    } rows[] = {
        {"112", "读时间出错!", {kReadClock}},
        {"118", "读设备地址出错!", {kReadClock, kReadAddress}},
        {"120", "读设备记录条数出错!", {kReadClock, kReadAddress, kReadCount}},
        {"121", "读固件版本出错!", {kReadClock, kReadAddress, kReadCount, kReadFirmware}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        ASSERT_TRUE(connectBoard(true, {"--fault", std::string("silent:") + row.silentRegister}));
        messages_.clear();
        statusLine()->setText(QString::fromUtf8(kOldLine));
        button(ids::kReadInfo)->click();
        ASSERT_TRUE(waitForMessage());
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(messages_, std::vector<std::string>{row.message});
        EXPECT_EQ(statusLine()->text().toStdString(), kOldLine);
        QTest::qWait(300);
        EXPECT_EQ(commands_.sent(), row.reads);
        frame_.reset();
        commands_.clear();
    }
}

TEST_F(DeviceInfoLink, AClockWriteTheBoardDoesNotAnswerFails) {
    ASSERT_TRUE(connectBoard(false, {"--fault", "silent:112"}));
    setTime(k20130514);
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(messages_, std::vector<std::string>{"同步时间失败!"});
    EXPECT_EQ(commands_.sent(), std::vector<std::string>{kSetClock});
}

TEST_F(DeviceInfoLink, ADisconnectOrExitWhileTheBoardIsAskedShowsNoStaleReading) {
    for (const bool exitInstead : {false, true}) {
        SCOPED_TRACE(exitInstead ? "exit" : "disconnect");
        // A board whose answer would bring a message.
        ASSERT_TRUE(connectBoard(true, {"--fault", "silent:118"}));
        messages_.clear();
        statusLine()->setText(QString::fromUtf8(kOldLine));
        button(ids::kReadInfo)->click();
        if (exitInstead) {
            chooseExit(*frame_);
            QTest::qWait(1500);
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        } else {
            frame_->Disconnect();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return frame_->linkState() == CMainFrame::LinkState::Idle; }, 5000));
            EXPECT_TRUE(button(ids::kReadInfo)->isEnabled());
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(statusLine()->text().toStdString(), kOldLine);
        frame_.reset();
        commands_.clear();
    }
}

TEST_F(DeviceInfoLink, AroundADisconnectTheButtonsSayWhyAndAClockWriteSaysHowItWent) {
    ASSERT_TRUE(connectBoard(false));
    messages_.clear();
    const auto disconnect = [&] {
        frame_->Disconnect();
        ASSERT_EQ(frame_->linkState(), CMainFrame::LinkState::Disconnecting);
    };
    const auto reconnect = [&] {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return frame_->linkState() == CMainFrame::LinkState::Idle; }, 5000));
        ASSERT_EQ(frame_->ConnectSelected(), 1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return frame_->linkState() == CMainFrame::LinkState::Connected; }, 5000));
    };

    // The write went out before the disconnect: its outcome is the user's to know.
    setTime(k20130514);
    disconnect();
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(messages_, std::vector<std::string>{"同步时间成功!"});

    // While the link closes, the board buttons say why instead of doing nothing (the set-time
    // dialog does not open).
    reconnect();
    messages_.clear();
    commands_.clear();
    disconnect();
    button(ids::kReadInfo)->click();
    button(ids::kSetTime)->click();
    EXPECT_EQ(messages_, std::vector<std::string>(2, CMainFrame::kRefuseWhileLinkBusy));

    // A reading shown for one connect is not left to pass for the next one's.
    reconnect();
    EXPECT_TRUE(commands_.sent().empty());
    button(ids::kReadInfo)->click();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(statusLine()->text().isEmpty());
    disconnect();
    reconnect();
    EXPECT_TRUE(statusLine()->text().isEmpty()) << statusLine()->text().toStdString();
}

} // namespace
