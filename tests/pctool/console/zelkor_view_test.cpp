// The console panel against a stand-in for the main frame: its controls by id, the
// indicators following a mask, the labels and channel names of RefreshPanel, a click
// reaching the host, the refusals of the board and channel buttons, what the channel
// dialogs store in devconfig.ini through the panel, and the clock and identity buttons
// handing their work to the host one at a time.
#include "pctool/console/channel_name_dlg.h"
#include "pctool/console/console_host.h"
#include "pctool/console/logic_list_dlg.h"
#include "pctool/console/relay_indicator.h"
#include "pctool/console/set_time_dlg.h"
#include "pctool/console/trigger_dlg.h"
#include "pctool/console/zelkor_view.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/gbk_text.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "tests/pctool/console/modal_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Stands in for the main frame. Calls that need a board are recorded, and the asynchronous ones
// keep their completion callback in a pending member, so the test decides when each request ends
// and with what. DownloadLogic instead completes at once with success.
class FakeHost : public ConsoleHost {
public:
    // Decides isConnected; it starts false, so each test begins without a link.
    bool connected = false;
    std::string configPath;
    // Each toggle as (indicator control id, new state), in call order.
    std::vector<std::pair<int, int>> toggles;
    std::vector<int> allRelays;

    bool isConnected() const override { return connected; }
    void ToggleRelay(int controlId, int on) override { toggles.emplace_back(controlId, on); }
    void SetAllRelays(int on) override { allRelays.push_back(on); }
    // Returns false, so no test is stopped by a busy link.
    bool RefuseWhileLinkBusy(QWidget*) override { return false; }
    std::string DeviceConfigPath() const override { return configPath; }
    // Records the block and keeps done without calling it, so the panel stays in its waiting state
    // until the test calls pendingSync.
    void SyncDeviceTime(const ClockBlock& block, std::function<void()> done) override {
        clocks.push_back(block);
        pendingSync = std::move(done);
    }
    void ReadDeviceInfo(std::function<void(std::optional<std::string>)> done) override {
        ++infoReads;
        pendingInfo = std::move(done);
    }
    // Returns the fake's own table, so a test can fill it and then see what the panel does to it.
    LogicTable& logicTable() override { return table; }
    // deviceIndex is expected to be the panel's m_deviceIndex; the tests compare it with the index
    // they set.
    void UploadLogic(int deviceIndex, std::function<void()> done) override {
        uploads.push_back(deviceIndex);
        pendingUpload = std::move(done);
    }
    void DownloadLogic(std::function<void(bool)> done) override { done(true); }
    void ClearDeviceLogic(std::function<void()> done) override {
        ++clears;
        pendingClear = std::move(done);
    }

    std::vector<ClockBlock> clocks;
    std::function<void()> pendingSync;
    int infoReads = 0;
    std::function<void(std::optional<std::string>)> pendingInfo;
    LogicTable table;
    std::vector<int> uploads;
    std::function<void()> pendingUpload;
    int clears = 0;
    std::function<void()> pendingClear;
};

class ZelkorViewTest : public ::testing::Test {
protected:
    // The config path points into a fresh temporary directory, so no file exists until a test
    // writes one. The hook records each box with its style and answers Ok, so no box waits for a
    // user.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        host_.configPath = (dir_.path() + "/devconfig.ini").toStdString();
        previousHook_ = SetMessageBoxHook([this](const QString& text, MessageBoxStyle style) {
            messages_.emplace_back(text.toStdString(), style);
            return MessageBoxAnswer::Ok;
        });
    }

    // Puts back the hook saved in SetUp, so the recording hook does not outlive this test.
    void TearDown() override { SetMessageBoxHook(previousHook_); }

    // Writes raw bytes, so a test controls the exact line endings and the GBK encoding of the
    // file.
    void writeConfig(const std::string& bytes) {
        QFile file(QString::fromStdString(host_.configPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }

    // A missing label gives a text that names the id instead of a crash, so the comparison message
    // shows which control was absent.
    std::string text(int id) const {
        if (const auto* label = findControl<QLabel>(&view_, id)) {
            return label->text().toStdString();
        }
        return "(no label " + std::to_string(id) + ")";
    }

    void click(int id) {
        auto* button = findControl<QAbstractButton>(&view_, id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    // Reads the file back whole, so its exact bytes can be compared; "(none)" stands for a file
    // that was never created.
    std::string fileOrNothing() const {
        QFile file(QString::fromStdString(host_.configPath));
        if (!file.open(QIODevice::ReadOnly)) {
            return "(none)";
        }
        return file.readAll().toStdString();
    }

    // Channels are numbered from 1 here to match the DO names, and an indicator in state 1 counts
    // as closed.
    std::set<int> closedChannels() const {
        std::set<int> closed;
        for (int k = 0; k < ids::kChannelCount; ++k) {
            if (view_.indicator(k)->state() == 1) {
                closed.insert(k + 1);
            }
        }
        return closed;
    }

    // Acts on the set-time dialog that the next click opens, once it runs modally.
    static void onSetTimeDialog(std::function<void(CSetTimeDlg&)> act) {
        // Must be called before the click that opens the dialog: the zero-delay timer fires on the
        // first pass of an event loop, which is the modal dialog's own, and activeModalWidget is
        // then that dialog.
        QTimer::singleShot(0, [act] {
            auto* dialog = dynamic_cast<CSetTimeDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
        });
    }

    // Precondition: the id names a button on the panel, since the result is dereferenced
    // unchecked.
    bool enabled(int id) const { return findControl<QAbstractButton>(&view_, id)->isEnabled(); }

    QTemporaryDir dir_;
    FakeHost host_;
    // Declared after host_ because the view is built on a reference to it, and members are
    // constructed in declaration order.
    CZelkorView view_{host_};
    std::vector<std::pair<std::string, MessageBoxStyle>> messages_;
    MessageBoxHook previousHook_;
};

// The buttons that act on a board and are refused without a link; the channel buttons follow other
// rules and are tested on their own.
const int kBoardButtons[] = {ids::kReadLogic, ids::kClearLogic,      ids::kSetTime,
                             ids::kReadInfo,  ids::kAllRelaysClosed, ids::kAllRelaysOpen};

} // namespace

TEST_F(ZelkorViewTest, EveryControlOfTheFormIsThereByIdWithItsCaption) {
    std::vector<std::pair<int, std::string>> captions = {
        {ids::kBoardNameLine, "设备名称:"},
        {ids::kBoardAddressLine, "串口号:"},
        {ids::kBoardLinkLine, "通讯方式:"},
        {ids::kStatusLine, ""},
        {ids::kReadLogic, "读设备逻辑"},
        {ids::kClearLogic, "清空设备逻辑"},
        {ids::kSetTime, "设置时间"},
        {ids::kReadInfo, " 读设备信息"},
        {ids::kAllRelaysClosed, "继电器全闭合"},
        {ids::kAllRelaysOpen, "继电器全断开"},
    };
    // Each channel adds three captioned controls: its name label, its 通道名 button and its 设置
    // button.
    for (int k = 0; k < ids::kChannelCount; ++k) {
        const ids::ChannelControls& row = ids::kChannelControls[k];
        captions.emplace_back(row.nameLabel, "DO" + std::to_string(k + 1) + ":");
        captions.emplace_back(row.nameButton, "通道名");
        captions.emplace_back(row.settingsButton, "设置");
    }
    for (const auto& [id, caption] : captions) {
        const QWidget* control = findControl(&view_, id);
        ASSERT_NE(control, nullptr) << id;
        // Exactly one child may carry each id's object name, so findControl cannot pick a
        // duplicate by chance.
        EXPECT_EQ(view_.findChildren<QWidget*>(controlName(id)).size(), 1) << id;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            EXPECT_EQ(label->text().toStdString(), caption) << id;
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            EXPECT_EQ(button->text().toStdString(), caption) << id;
        } else {
            ADD_FAILURE() << id << " is neither a label nor a button";
        }
    }
    // Indicators have no caption, so they are checked by id against the view's accessor and
    // against the id-to-channel mapping, where an id that is not an indicator maps to -1.
    for (int k = 0; k < ids::kChannelCount; ++k) {
        const int id = ids::kChannelControls[k].indicator;
        EXPECT_EQ(findControl<CRelayIndicator>(&view_, id), view_.indicator(k)) << id;
        EXPECT_EQ(ids::ChannelOfIndicator(id), k);
    }
    EXPECT_EQ(ids::ChannelOfIndicator(ids::kAllRelaysOpen), -1);
    EXPECT_EQ(view_.objectName(), controlName(ids::kConsoleForm));
    // The pane the main frame gives the panel shows the whole form.
    EXPECT_LE(view_.widget()->width() + 2 * view_.frameWidth(), 808);
}

TEST_F(ZelkorViewTest, TheIndicatorsShowTheMaskBitByBit) {
    const struct {
        std::uint16_t mask;
        std::set<int> closed;
    } cases[] = {
        {0x0001, {1}},
        {0x0100, {9}},
        {0x8000, {16}},
        {0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        // A read reply with data bytes 0x03, 0x80.
        {0x8003, {1, 2, 16}},
        {0x0000, {}},
    };
    for (const auto& c : cases) {
        view_.SetRelayMask(c.mask);
        // Bit k stands for channel k + 1: 0x8003 has bits 0, 1 and 15 set, so channels 1, 2 and 16
        // are closed. Each mask replaces the whole state, so the last case clears every indicator.
        EXPECT_EQ(closedChannels(), c.closed) << std::hex << c.mask;
    }
}

// A steady board polled five times a second must cost no drawing; a change redraws only
// the indicators it touches.
TEST_F(ZelkorViewTest, AMaskRepaintsOnlyTheIndicatorsWhoseStateChanged) {
    // Records the control id of every indicator that gets a paint event; returning false lets the
    // paint go through.
    class PaintCounter : public QObject {
    public:
        std::set<int> painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                painted.insert(static_cast<CRelayIndicator*>(watched)->controlId());
            }
            return false;
        }
    } counter;
    // Paint events arrive only for a shown, exposed window, so the counting needs the view on
    // screen.
    view_.resize(808, 600);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    for (int k = 0; k < ids::kChannelCount; ++k) {
        // The filters are installed only after the window is exposed, so the counting starts after
        // the first showing.
        view_.indicator(k)->installEventFilter(&counter);
    }
    const int do2 = ids::kChannelControls[1].indicator;
    const int do9 = ids::kChannelControls[8].indicator;

    // 0x0102 sets bits 1 and 8, which are channels 2 and 9, so do2 and do9 should repaint.
    view_.SetRelayMask(0x0102);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.painted.size() >= 2; }, 2000));
    // The wait ends at the first two paints; processing events once more lets any extra paint
    // arrive, so the exact-set check can catch it.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.painted, (std::set<int>{do2, do9}));

    counter.painted.clear();
    // Repeating 0x0102 changes nothing. 0x0100 then clears bit 1 only, so channel 2 is the only
    // one that should repaint.
    view_.SetRelayMask(0x0102);
    view_.SetRelayMask(0x0100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !counter.painted.empty(); }, 2000));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.painted, (std::set<int>{do2}));
}

// Clicked through the window, as the user does, so the press and the release reach the
// indicator the way the window system routes them.
TEST_F(ZelkorViewTest, AClickWithABoardReachesTheHostWithTheIndicatorAndItsNewState) {
    view_.resize(808, 600);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    const int do3 = ids::kChannelControls[2].indicator;
    CRelayIndicator* indicator = findControl<CRelayIndicator>(&view_, do3);
    ASSERT_NE(indicator, nullptr);
    // The centre is mapped into window coordinates because the click is sent to the window handle,
    // not to the indicator.
    const QPoint centre = indicator->mapTo(view_.window(), indicator->rect().center());
    const auto clickDo3 = [&] {
        QTest::mouseClick(view_.windowHandle(), Qt::LeftButton, {}, centre);
        // Delivers what the click posted before the checks read the state.
        QCoreApplication::sendPostedEvents();
    };

    // Without a link the click neither reaches the host nor changes the indicator, and no message
    // is shown, as the empty list at the end confirms.
    clickDo3();
    EXPECT_TRUE(host_.toggles.empty());
    EXPECT_EQ(indicator->state(), 0);

    host_.connected = true;
    clickDo3();
    EXPECT_EQ(indicator->state(), 1);
    clickDo3();
    EXPECT_EQ(indicator->state(), 0);
    // Each toggle carries the indicator's id and its state after that click: 1, then 0.
    const std::vector<std::pair<int, int>> expected = {{do3, 1}, {do3, 0}};
    EXPECT_EQ(host_.toggles, expected);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ZelkorViewTest, TheLabelsShowTheBoardAndItsLinkByMode) {
    const struct {
        int mode;
        const char* address;
        const char* addressLine;
        const char* linkLine;
    } cases[] = {
        {1, "192.168.1.20", "IP地址:192.168.1.20", "通讯方式:Wifi"},
        {2, "3", "串口号:3", "通讯方式:RS485"},
        {3, "/dev/ttyUSB0", "串口号:/dev/ttyUSB0", "通讯方式:RS232"},
    };
    for (const auto& c : cases) {
        // Every bit is set first, so the check below shows that RefreshPanel itself opens all
        // indicators.
        view_.SetRelayMask(0xFFFF);
        view_.m_deviceIndex = 1;
        // The mode picks the address caption and the link name: 1 gives an IP address with Wifi,
        // while 2 and 3 give a serial port with RS485 and RS232.
        view_.m_device = DeviceRecord{"泵房" + std::to_string(c.mode), c.address, c.mode, 1};
        view_.RefreshPanel();
        EXPECT_EQ(text(ids::kBoardNameLine), "设备名称:泵房" + std::to_string(c.mode));
        EXPECT_EQ(text(ids::kBoardAddressLine), c.addressLine);
        EXPECT_EQ(text(ids::kBoardLinkLine), c.linkLine);
        EXPECT_EQ(closedChannels(), std::set<int>{}) << "a refresh shows every output open";
    }
    // A record without a mode leaves the address and link lines as they were.
    view_.m_device = DeviceRecord{"NoMode", "10.0.0.9", 0, 1};
    view_.RefreshPanel();
    EXPECT_EQ(text(ids::kBoardNameLine), "设备名称:NoMode");
    // These are the lines left by the mode-3 case, the last one before this record.
    EXPECT_EQ(text(ids::kBoardAddressLine), "串口号:/dev/ttyUSB0");
    EXPECT_EQ(text(ids::kBoardLinkLine), "通讯方式:RS232");
}

TEST_F(ZelkorViewTest, ChannelNamesComeFromTheBoardsSectionInGbk) {
    // value() is taken unchecked; every text given here can be written in GBK.
    const auto gbk = [](const char* utf8) { return GbkFromUtf8(utf8).value(); };
    // Board 2 reads the PLC2 section, so the DO names under PLC1 must not show up.
    writeConfig("[Device]\r\nCount=2\r\n"
                "[PLC1]\r\nName=A\r\nDO1=" +
                gbk("别的板") + "\r\nDO2=Other\r\n" + "[PLC2]\r\nName=B\r\nDO1=" + gbk("客厅灯") +
                "\r\nDO5=\r\nDO6=   \r\nDO7=" + gbk("水泵") + "\r\nDO16=Pump:\r\n");
    view_.m_deviceIndex = 2;
    view_.m_device = DeviceRecord{"B", "10.0.0.2", 1, 2};
    view_.RefreshPanel();

    // n is the channel number from 1.
    const auto name = [this](int n) { return text(ids::kChannelControls[n - 1].nameLabel); };
    EXPECT_EQ(name(1), "客厅灯");
    EXPECT_EQ(name(2), "DO2:") << "another board's name";
    EXPECT_EQ(name(5), "DO5:") << "an empty name";
    EXPECT_EQ(name(6), "DO6:") << "a name of blanks";
    EXPECT_EQ(name(7), "水泵") << "no colon is added to a stored name";
    EXPECT_EQ(name(16), "Pump:");

    // Names that went from the file go back to the defaults at the next refresh.
    writeConfig("[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\n[PLC2]\r\nName=B\r\n");
    view_.RefreshPanel();
    EXPECT_EQ(name(1), "DO1:");
    EXPECT_EQ(name(7), "DO7:");
}

TEST_F(ZelkorViewTest, BoardButtonsRefuseWithoutABoardAndTheAllButtonsAskTheHost) {
    // Each board button, with no link, gives exactly one Standard-style message and no host call.
    for (const int id : kBoardButtons) {
        messages_.clear();
        click(id);
        ASSERT_EQ(messages_.size(), 1u) << id;
        EXPECT_EQ(messages_[0].first, "设备还没连接!") << id;
        EXPECT_EQ(messages_[0].second, MessageBoxStyle::Standard) << id;
    }
    EXPECT_TRUE(host_.allRelays.empty());

    // A board chosen earlier does not lift the refusal: only an open link does.
    view_.m_deviceIndex = 1;
    click(ids::kAllRelaysClosed);
    // messages_ was not cleared, so this second refusal brings the count to 2.
    EXPECT_EQ(messages_.size(), 2u);

    host_.connected = true;
    messages_.clear();
    for (const int id : kBoardButtons) {
        // Setting the time opens a modal dialog, so its rejection has to be scheduled before the
        // click.
        if (id == ids::kSetTime) {
            onSetTimeDialog([](CSetTimeDlg& dialog) { dialog.reject(); });
        }
        click(id);
        // Each request ends before the next button is tried.
        if (host_.pendingUpload) {
            // Reading logic ends by opening the list dialog, so its rejection is armed before the
            // upload completes.
            consoletest::WhenShown<CLogicListDlg>([](CLogicListDlg& list) { list.reject(); });
            std::exchange(host_.pendingUpload, nullptr)();
        }
        if (host_.pendingClear) {
            std::exchange(host_.pendingClear, nullptr)();
        }
        if (host_.pendingInfo) {
            // An empty answer stands for a failed read; it still ends the request.
            std::exchange(host_.pendingInfo, nullptr)(std::nullopt);
        }
    }
    EXPECT_TRUE(messages_.empty());
    // The closed button asks for 1 and the open button for 0, in the order the array presses them.
    EXPECT_EQ(host_.allRelays, (std::vector<int>{1, 0}));
    EXPECT_EQ(host_.infoReads, 1);
    EXPECT_TRUE(host_.clocks.empty()) << "取消 sends nothing";
    EXPECT_EQ(host_.uploads, std::vector<int>{1}) << "the upload is for the panel's board";
    EXPECT_EQ(host_.clears, 1);
}

TEST_F(ZelkorViewTest, OneBoardRequestAtATimeAndANewBoardStartsWithAnEmptyTable) {
    host_.connected = true;
    // Board 3, so the argument of the upload shows that it comes from the panel's index.
    view_.m_deviceIndex = 3;
    const int requestButtons[] = {ids::kReadLogic, ids::kClearLogic, ids::kSetTime, ids::kReadInfo};
    const auto anyEnabled = [&] {
        return std::any_of(std::begin(requestButtons), std::end(requestButtons), [&](int id) {
            return findControl<QPushButton>(&view_, id)->isEnabled();
        });
    };
    // While one request runs, every other board request is greyed and refused: an
    // outcome of one must not turn up while another's progress window or list is up.
    click(ids::kReadLogic);
    EXPECT_FALSE(anyEnabled());
    // Every button is disabled here, and QAbstractButton::click does nothing on a disabled button,
    // so none of these clicks starts a request.
    for (const int id : requestButtons) {
        click(id);
    }
    EXPECT_EQ(host_.uploads, std::vector<int>{3}) << "a second click queues nothing";
    EXPECT_EQ(host_.clears + host_.infoReads, 0);
    // The upload's end opens the list on the table; the buttons come back with it.
    bool listShown = false;
    // Armed before the upload completes, because completion is what opens the list.
    consoletest::WhenShown<CLogicListDlg>([&](CLogicListDlg& list) {
        listShown = true;
        EXPECT_TRUE(anyEnabled()) << "the buttons are back before the list";
        list.reject();
    });
    ASSERT_TRUE(host_.pendingUpload);
    // std::exchange empties the pending member before calling it, so a completed callback is not
    // left behind to be called twice.
    std::exchange(host_.pendingUpload, nullptr)();
    EXPECT_TRUE(listShown);

    click(ids::kClearLogic);
    EXPECT_FALSE(anyEnabled());
    click(ids::kReadLogic);
    EXPECT_EQ(host_.uploads.size(), 1u);
    ASSERT_TRUE(host_.pendingClear);
    std::exchange(host_.pendingClear, nullptr)();
    EXPECT_TRUE(anyEnabled());

    // A record left in the table is dropped by RefreshPanel, so a newly shown board starts with an
    // empty table.
    host_.table.LogicAdd(LogicRecord::make({}));
    view_.RefreshPanel();
    EXPECT_EQ(host_.table.LogicCount(), 0);
}

TEST_F(ZelkorViewTest, ChannelButtonsRefuseOnlyBeforeAnyBoardWasConnected) {
    host_.connected = true;
    // The link is up but no board index is set, so these refusals show the channel buttons depend
    // on a chosen board, not on the link.
    for (const ids::ChannelControls& row : ids::kChannelControls) {
        for (const int id : {row.nameButton, row.settingsButton}) {
            messages_.clear();
            click(id);
            ASSERT_EQ(messages_.size(), 1u) << id;
            EXPECT_EQ(messages_[0].first, "还没选择设备!") << id;
        }
    }
    // After a disconnect the panel keeps its board, so naming stays possible: each
    // button opens its dialog, for its own channel.
    host_.connected = false;
    view_.m_deviceIndex = 1;
    messages_.clear();
    std::vector<int> named;
    std::vector<int> set;
    for (int k = 0; k < ids::kChannelCount; ++k) {
        const ids::ChannelControls& row = ids::kChannelControls[k];
        // Armed before each click; the callbacks capture k by reference, and k still holds the
        // current channel while the dialog runs.
        consoletest::WhenShown<CChannelNameDlg>([&](CChannelNameDlg& dlg) {
            // There is no config file, so the dialog should open on the default name DO<k+1>:; any
            // other name records -1, so a wrong default shows up in the sequence.
            named.push_back(dlg.m_name == QStringLiteral("DO%1:").arg(k + 1) ? k + 1 : -1);
            dlg.reject();
        });
        click(row.nameButton);
        consoletest::WhenShown<CTriggerDlg>([&](CTriggerDlg& dlg) {
            set.push_back(dlg.m_channel);
            dlg.reject();
        });
        click(row.settingsButton);
    }
    EXPECT_TRUE(messages_.empty());
    std::vector<int> all(ids::kChannelCount);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(named, all);
    EXPECT_EQ(set, all);
    EXPECT_EQ(fileOrNothing(), "(none)") << "a cancelled dialog writes nothing";
}

TEST_F(ZelkorViewTest, TheTriggerDialogStoresItsKeysInTheBoardsSection) {
    // The stored keys of channel 3 hold a period with letters and a level of -1.
    const std::string before = "[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\n"
                               "[PLC2]\r\nName=B\r\nDO3_Press=1\r\nDO3_PCycle=7abc\r\n"
                               "DO3_PMode=-1\r\n";
    writeConfig(before);
    view_.m_deviceIndex = 2;
    // Opened on what the file holds; pulse mode, low level, 10 s stored in their order.
    consoletest::WhenShown<CTriggerDlg>([](CTriggerDlg& dlg) {
        auto* period = findControl<QLineEdit>(&dlg, ids::kTriggerPeriodEdit);
        auto* level = findControl<QComboBox>(&dlg, ids::kTriggerLevelList);
        EXPECT_EQ(period->text().toStdString(), "7abc");
        EXPECT_EQ(level->currentIndex(), 1);
        period->setText("10");
        level->setCurrentIndex(0);
        findControl<QPushButton>(&dlg, ids::kOk)->click();
    });
    click(ids::kChannelControls[2].settingsButton);
    // The keys are rewritten in place in Press, PCycle, PMode order, and the period is now plain
    // 10.
    const std::string pulse = "[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\n"
                              "[PLC2]\r\nName=B\r\nDO3_Press=1\r\nDO3_PCycle=10\r\n"
                              "DO3_PMode=0\r\n";
    EXPECT_EQ(fileOrNothing(), pulse);

    // Back to level mode: all three keys 0. A new channel's keys go in their order.
    for (const int n : {3, 16}) {
        consoletest::WhenShown<CTriggerDlg>([](CTriggerDlg& dlg) {
            findControl<QCheckBox>(&dlg, ids::kTriggerLevelBox)->click();
            findControl<QPushButton>(&dlg, ids::kOk)->click();
        });
        click(ids::kChannelControls[n - 1].settingsButton);
    }
    EXPECT_EQ(fileOrNothing(), "[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\n"
                               "[PLC2]\r\nName=B\r\nDO3_Press=0\r\nDO3_PCycle=0\r\n"
                               "DO3_PMode=0\r\nDO16_Press=0\r\nDO16_PCycle=0\r\n"
                               "DO16_PMode=0\r\n");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ZelkorViewTest, ANameIsShownAtOnceAndStoredInGbkAsTyped) {
    writeConfig("[Device]\r\nCount=1\r\n[PLC1]\r\nName=A\r\n");
    view_.m_deviceIndex = 1;
    // Types the name into the dialog that the next name-button click opens and presses 确定.
    const auto rename = [this](int n, const char* name) {
        consoletest::WhenShown<CChannelNameDlg>([name](CChannelNameDlg& dlg) {
            findControl<QLineEdit>(&dlg, ids::kChannelNameEdit)->setText(QString::fromUtf8(name));
            findControl<QPushButton>(&dlg, ids::kOk)->click();
        });
        click(ids::kChannelControls[n - 1].nameButton);
    };
    rename(7, "水泵");
    rename(1, "DO1:");
    // An empty name is saved as an empty key and shown as empty. At the next refresh the empty key
    // falls back to DO2:, as it does when read from the file.
    rename(2, "");
    EXPECT_EQ(text(ids::kChannelControls[6].nameLabel), "水泵");
    EXPECT_EQ(text(ids::kChannelControls[1].nameLabel), "") << "until the next connect";
    // New keys are appended in the order saved, DO7 before DO1, with the Chinese name in GBK
    // bytes.
    EXPECT_EQ(fileOrNothing(), "[Device]\r\nCount=1\r\n[PLC1]\r\nName=A\r\nDO7=" +
                                   GbkFromUtf8("水泵").value() + "\r\nDO1=DO1:\r\nDO2=\r\n");
    view_.RefreshPanel();
    EXPECT_EQ(text(ids::kChannelControls[6].nameLabel), "水泵");
    EXPECT_EQ(text(ids::kChannelControls[1].nameLabel), "DO2:");

    // Cancel changes nothing.
    consoletest::WhenShown<CChannelNameDlg>([](CChannelNameDlg& dlg) {
        findControl<QLineEdit>(&dlg, ids::kChannelNameEdit)->setText("x");
        findControl<QPushButton>(&dlg, ids::kCancel)->click();
    });
    click(ids::kChannelControls[6].nameButton);
    EXPECT_EQ(text(ids::kChannelControls[6].nameLabel), "水泵");
    EXPECT_TRUE(messages_.empty());
}

// devconfig.ini is the only place the settings live: a save that fails is told, and the
// dialog stays open with what was typed, so the user can cancel knowingly.
TEST_F(ZelkorViewTest, ASaveThatFailsIsToldAndTheDialogStaysOpen) {
    // The parent folder does not exist, so every save fails.
    host_.configPath = (dir_.path() + "/no-such-folder/devconfig.ini").toStdString();
    view_.m_deviceIndex = 1;
    int stillOpen = 0;
    consoletest::WhenShown<CChannelNameDlg>([&](CChannelNameDlg& dlg) {
        findControl<QLineEdit>(&dlg, ids::kChannelNameEdit)->setText("Pump");
        findControl<QPushButton>(&dlg, ids::kOk)->click();
        // Records whether the dialog is still visible right after 确定; the dialog is rejected
        // afterwards so its modal loop ends.
        stillOpen += dlg.isVisible() ? 1 : 0;
        dlg.reject();
    });
    click(ids::kChannelControls[0].nameButton);
    consoletest::WhenShown<CTriggerDlg>([&](CTriggerDlg& dlg) {
        findControl<QPushButton>(&dlg, ids::kOk)->click();
        stillOpen += dlg.isVisible() ? 1 : 0;
        dlg.reject();
    });
    click(ids::kChannelControls[0].settingsButton);
    EXPECT_EQ(stillOpen, 2);
    ASSERT_EQ(messages_.size(), 2u);
    for (const auto& [message, style] : messages_) {
        // rfind from position 0 tests for a prefix; the message must also name the failing path.
        EXPECT_EQ(message.rfind("无法保存设备配置文件 ", 0), 0u) << message;
        EXPECT_NE(message.find("no-such-folder"), std::string::npos) << message;
        EXPECT_EQ(style, MessageBoxStyle::Standard);
    }
    // The failed save leaves the label at its default name.
    EXPECT_EQ(text(ids::kChannelControls[0].nameLabel), "DO1:");
}

TEST_F(ZelkorViewTest, SetTimeHandsTheDialogsBlockToTheHostAndGreysBothButtonsUntilItIsDone) {
    host_.connected = true;
    onSetTimeDialog([](CSetTimeDlg& dialog) {
        // A fixed date and time replace what the dialog opened on, so the block handed on has
        // known values.
        dialog.SetDateTime(QDateTime(QDate(2013, 5, 14), QTime(8, 30, 0)));
        findControl<QAbstractButton>(&dialog, ids::kOk)->click();
    });
    click(ids::kSetTime);
    ASSERT_EQ(host_.clocks.size(), 1u);
    const ClockBlock& b = host_.clocks[0];
    EXPECT_EQ((std::vector<int>{b.year, b.month, b.day, b.hour, b.minute, b.second}),
              (std::vector<int>{2013, 5, 14, 8, 30, 0}));
    // Setting the time and reading info are greyed together while the sync is pending.
    EXPECT_FALSE(enabled(ids::kSetTime));
    EXPECT_FALSE(enabled(ids::kReadInfo));
    // Greyed, and refused when reached another way: nothing queues behind the first.
    view_.OnReadInfo();
    view_.OnSetTime();
    EXPECT_EQ(host_.infoReads, 0);
    EXPECT_EQ(host_.clocks.size(), 1u);
    // Completing the sync enables both buttons again.
    host_.pendingSync();
    EXPECT_TRUE(enabled(ids::kSetTime));
    EXPECT_TRUE(enabled(ids::kReadInfo));
    EXPECT_TRUE(messages_.empty()) << "the host shows the outcome";
}

TEST_F(ZelkorViewTest, ReadInfoWritesTheStatusLineOnlyWhenTheHostHasOne) {
    const std::string line = "设备时间 2013-5-14 8:30:0,通讯地址:1,逻辑数:3,固件版本:1.0";
    host_.connected = true;
    click(ids::kReadInfo);
    ASSERT_EQ(host_.infoReads, 1);
    EXPECT_FALSE(enabled(ids::kReadInfo));
    // The host hands back a status line, which the panel shows as given.
    host_.pendingInfo(line);
    EXPECT_EQ(text(ids::kStatusLine), line);
    EXPECT_TRUE(enabled(ids::kReadInfo));

    click(ids::kReadInfo);
    ASSERT_EQ(host_.infoReads, 2);
    // nullopt stands for a failed read.
    host_.pendingInfo(std::nullopt);
    EXPECT_EQ(text(ids::kStatusLine), line) << "a failed read keeps the old line";
    // After a failed read the set-time button is enabled again as well.
    EXPECT_TRUE(enabled(ids::kSetTime));
}
