// The settings screens as a user drives them, against a module played by the test over
// TCP: the device id reaches the next frame, a channel's name, keep time and pulse flag
// reach switchData.db, the menu and the pad, what the channel screen saves in the corner
// cases and when it saves nothing, and the server screen's 确定 reconnecting the link.
#include "settings_fixture.h"

#include "phone/platform/image_view.h"
#include "phone/settings/config_device_id_view_controller.h"
#include "phone/settings/config_server_view_controller.h"
#include "phone/settings/config_switch_view_controller.h"

#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <climits>
#include <functional>

namespace {

using namespace settingstest;

// Each test starts with the app connected to a QTcpServer on loopback that plays the module. peer_
// is the accepted socket, so frames the app sends arrive on peer_, and bytes written to peer_
// reach the app.
class SettingsScreens : public SettingsApp {
protected:
    void SetUp() override {
        // GTEST_SKIP marks the test as skipped, not failed, so a run outside the namespace checks
        // nothing in this file.
        if (!inTestNamespace()) {
            GTEST_SKIP() << "the pad and the server screen bind UDP port 6000: run under "
                            "scripts/netns";
        }
        // Port 0 lets the system pick a free port, and launch hands that port to the app as the
        // module's address.
        ASSERT_TRUE(module_.listen(QHostAddress::LocalHost, 0));
        launch(module_.serverPort());
        // The test waits on both sides: the module must see the pending connection and the app
        // must report beConnect() == 1 before any test starts.
        ASSERT_TRUE(QTest::qWaitFor([this] { return module_.hasPendingConnections(); }, kWaitMs));
        peer_ = module_.nextPendingConnection();
        ASSERT_TRUE(QTest::qWaitFor([] { return mySocket::main()->beConnect() == 1; }, kWaitMs));
    }

    QString frameAtModule() {
        // Frames are read as exactly 7 bytes and shown as spaced upper-case hex, such as "09 50 CE
        // 01 01 01 01". If fewer than 7 bytes arrive within kWaitMs, the test gets "(nothing)" to
        // compare against instead of waiting on.
        if (!QTest::qWaitFor([this] { return peer_->bytesAvailable() >= 7; }, kWaitMs)) {
            return "(nothing)";
        }
        return QString::fromLatin1(peer_->read(7).toHex(' ').toUpper());
    }

    // The channel screen for channel index+1, opened from its menu row.
    ConfigSwitchViewController* openChannel(int index) {
        openSettings();
        tapRow(SetupViewController::kSwitchSection, index);
        // Yields nullptr when the top screen is not a channel screen, which callers check with
        // ASSERT_NE.
        return top<ConfigSwitchViewController>();
    }

    void tapPad(int index) { QTest::mouseClick(pad_->switchButton(index), Qt::LeftButton); }

    QTcpServer module_;
    QTcpSocket* peer_ = nullptr;
};

TEST_F(SettingsScreens, TheDeviceIdGoesIntoTheNextFrameAndIntoTheSettingsRow) {
    openSettings();
    tapRow(SetupViewController::kDeviceIDSection, 0);
    ASSERT_NE(top<ConfigDeviceIDViewController>(), nullptr);
    // The field opens showing the stored id 1.
    EXPECT_EQ(field(ConfigDeviceIDViewController::kDeviceIDTag)->text(), "1");
    type(ConfigDeviceIDViewController::kDeviceIDTag, "9");
    // Section 1 row 0 is the confirm row on this screen, and also on the channel screen further
    // down.
    tapRow(1, 0);
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(control_->deviceID(), 9);

    // Tab 0 holds the pad. The first byte of the expected frame is the new id 9, where the channel
    // test below, still on the default id, expects 01.
    window_.setCurrentTab(0);
    tapPad(0);
    EXPECT_EQ(frameAtModule(), "09 50 CE 01 01 01 01");

    // systemInfo must still hold a single row, and its deviceID must follow the saved id.
    auto rows = query("systemInfo.db", "select host, port, deviceID from systemInfo");
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(rows->intForColumn("deviceID"), 9);
    EXPECT_EQ(rows->stringForColumn("host"), "127.0.0.1");
    EXPECT_FALSE(rows->next()) << "one row only";
}

TEST_F(SettingsScreens, AChannelNamedAsAPulseChannelIsStoredShownOnBothScreensAndSent) {
    ConfigSwitchViewController* screen = openChannel(2);
    ASSERT_NE(screen, nullptr);
    // Titles count channels from 1, so index 2 is 通道3.
    EXPECT_EQ(screen->title(), QString::fromUtf8("通道3"));
    type(ConfigSwitchViewController::kNameTag, QString::fromUtf8("水泵"));
    type(ConfigSwitchViewController::kTimeTag, "5");
    // Section 0 row 2 toggles the pulse flag. The wait below lets the mark switch to
    // CellSelected.png before confirming.
    tapRow(0, 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* mark = qobject_cast<ImageView*>(
                viewWithTag(screen, ConfigSwitchViewController::kTriggerTag));
            return mark != nullptr && mark->imageName() == "CellSelected.png";
        },
        kWaitMs));
    tapRow(1, 0);
    ASSERT_TRUE(waitForMenu());

    // hex() and typeof() show that the name is stored as UTF-8 text, not as a blob.
    auto rows = query("switchData.db",
                      "select hex(nickName) as bytes, typeof(nickName) as kind, time, beTrigger "
                      "from switchData where id = 2");
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(rows->stringForColumn("bytes"), "E6B0B4E6B3B5"); // 水泵 in UTF-8
    EXPECT_EQ(rows->stringForColumn("kind"), "text");
    EXPECT_EQ(rows->intForColumn("time"), 5);
    EXPECT_EQ(rows->intForColumn("beTrigger"), 1);

    // Both the menu row and the pad must show the new name and the pulse mark straight after the
    // save, without the screens being reopened.
    TableViewCell* row = menu_->visibleCell({SetupViewController::kSwitchSection, 2});
    auto* mark = qobject_cast<ImageView*>(viewWithTag(row, SetupViewController::kMarkTag));
    auto* nickName = qobject_cast<QLabel*>(viewWithTag(row, SetupViewController::kNickNameTag));
    ASSERT_TRUE(mark && nickName);
    EXPECT_EQ(mark->imageName(), "CellSelected.png");
    EXPECT_EQ(nickName->text(), QString::fromUtf8("水泵"));
    EXPECT_EQ(pad_->imageOfButton(2), "trigger.png");
    EXPECT_EQ(pad_->switchLabel(2)->text(), QString::fromUtf8("水泵"));

    window_.setCurrentTab(0);
    tapPad(2);
    // With the default id 1, tapping the pad button of the channel just marked as pulse must send
    // this frame.
    EXPECT_EQ(frameAtModule(), "01 50 02 01 05 68 93");
}

// What 确定 on the channel screen leaves in the record, from a channel named 灯 with a
// keep time of 7 seconds.
TEST_F(SettingsScreens, TheChannelScreenSavesWhatWasLastTypedAndNothingWithoutNameOrByASwipe) {
    // Sixty 3-byte characters make 180 bytes, more than the name field takes.
    const std::string longName = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) {
            s += "水"; // 3 bytes each: 180 in all, 42 whole characters fit in 127
        }
        return s;
    }();
    struct Case {
        const char* what;
        const char* nickName; // before the screen opens
        std::function<void(SettingsScreens&)> edit;
        bool leaves; // back at the menu afterwards
        std::string savedName;
        int savedTime;
    };
    // Section 1 row 0 is 确定 on the channel screen.
    const auto confirm = [](SettingsScreens& t) { t.tapRow(1, 0); };
    // Every case starts from 灯 and 7 except "no name yet". That case starts with an empty name,
    // and tapping 确定 then neither leaves the screen nor saves anything.
    const Case cases[] = {
        {"emptied keep time", "灯",
         [&](SettingsScreens& t) {
             // The last non-empty time typed, 12, is what gets saved, not the cleared field and
             // not the old 7.
             t.type(ConfigSwitchViewController::kTimeTag, "12");
             t.type(ConfigSwitchViewController::kTimeTag, "");
             confirm(t);
         },
         true, "灯", 12},
        {"keep time 0", "灯",
         [&](SettingsScreens& t) {
             // A keep time of 0 is not stored: the record keeps its 7, yet the screen still
             // closes.
             t.type(ConfigSwitchViewController::kTimeTag, "0");
             confirm(t);
         },
         true, "灯", 7},
        {"keep time beyond an int", "灯",
         [&](SettingsScreens& t) {
             // Eleven digits go past INT_MAX (2147483647), and the saved time is clamped to
             // INT_MAX.
             t.type(ConfigSwitchViewController::kTimeTag, "99999999999");
             confirm(t);
         },
         true, "灯", INT_MAX},
        {"name beyond the field", "灯",
         [&](SettingsScreens& t) {
             // The expected name is the first 126 bytes, that is 42 whole characters, so
             // truncation never splits a character.
             t.type(ConfigSwitchViewController::kNameTag, QString::fromStdString(longName));
             confirm(t);
         },
         true, longName.substr(0, 126), 7},
        {"no name yet", "", confirm, false, "", 7},
        {"swipe back", "灯",
         [&](SettingsScreens& t) {
             t.type(ConfigSwitchViewController::kNameTag, "x");
             t.type(ConfigSwitchViewController::kTimeTag, "3");
             // A swipe goes back to the menu without saving, so the typed x and 3 are dropped.
             t.swipeBack();
         },
         true, "灯", 7},
    };
    // Each case first resets the record at index 4 (channel 5) to its starting name and time 7 and
    // saves it, so no case sees another's edits.
    for (const Case& c : cases) {
        ChannelRecord* record = control_->getControlDataByIndex(4);
        ChannelRecord::setText(record->nickName, c.nickName);
        record->time = 7;
        sqliteOperation::main()->saveSwitchData();
        ASSERT_NE(openChannel(4), nullptr) << c.what;
        c.edit(*this);
        if (c.leaves) {
            EXPECT_TRUE(waitForMenu()) << c.what;
        } else {
            // One pass of the event loop lets any pending screen change happen before the test
            // checks that the channel screen is still on top.
            QCoreApplication::processEvents();
            EXPECT_NE(top<ConfigSwitchViewController>(), nullptr) << c.what;
        }
        auto rows = query("switchData.db", "select nickName, time from switchData where id = 4");
        ASSERT_TRUE(rows && rows->next()) << c.what;
        // value_or("") turns a NULL column into an empty string, so the no-name case compares
        // against "".
        EXPECT_EQ(rows->stringForColumn("nickName").value_or(""), c.savedName) << c.what;
        EXPECT_EQ(rows->intForColumn("time"), c.savedTime) << c.what;
        // The in-memory record must agree with the database.
        EXPECT_STREQ(control_->getControlDataByIndex(4)->nickName, c.savedName.c_str()) << c.what;
    }
}

TEST_F(SettingsScreens, ConfirmKeepsTheRunStateTheModuleReportedWhileTheScreenWasOpen) {
    ASSERT_NE(openChannel(0), nullptr);
    // The module reports channel 1 as on while the screen is open. Confirming must keep that run
    // state rather than the one the screen saw when it opened.
    peer_->write(QByteArray::fromHex("0150CE0100")); // channel 1 on
    ASSERT_TRUE(QTest::qWaitFor([this] { return control_->getControlDataByIndex(0)->beRun == 1; },
                                kWaitMs));
    type(ConfigSwitchViewController::kNameTag, QString::fromUtf8("门"));
    tapRow(1, 0);
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(control_->getControlDataByIndex(0)->beRun, 1);
    // openButton.png on pad button 0 shows that the run state still reaches the pad after the
    // save.
    EXPECT_EQ(pad_->imageOfButton(0), "openButton.png");
}

TEST_F(SettingsScreens, ServerConfirmOpensANewConnectionToTheNewHostAndStoresIt) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress("127.0.0.2"), 0));
    openSettings();
    tapRow(SetupViewController::kServerSection, 0);
    auto* screen = top<ConfigServerViewController>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(field(ConfigServerViewController::kHostTag)->text(), "127.0.0.1");
    EXPECT_EQ(field(ConfigServerViewController::kMacTag)->text(), kMac);
    // The MAC field shows kMac but cannot be edited.
    EXPECT_TRUE(field(ConfigServerViewController::kMacTag)->isReadOnly());
    type(ConfigServerViewController::kHostTag, "127.0.0.2");
    type(ConfigServerViewController::kPortTag, QString::number(other.serverPort()));
    // Section 2 row 0 is 确定 on the server screen.
    tapRow(2, 0);
    ASSERT_TRUE(waitForMenu());

    EXPECT_TRUE(QTest::qWaitFor([&] { return other.hasPendingConnections(); }, kWaitMs));
    // The switch must also close the connection the module accepted in SetUp.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return peer_->state() == QAbstractSocket::UnconnectedState; }, kWaitMs))
        << "the old connection is closed";
    // The new host is written to user defaults under MACIP, and the MAC stays under MacAdress.
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("MACIP"), "127.0.0.2");
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("MacAdress"), kMac);
    auto rows = query("systemInfo.db", "select host, port from systemInfo");
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(rows->stringForColumn("host"), "127.0.0.2");
    // The port is stored as text, so it is compared with the decimal string of the listener's
    // port.
    EXPECT_EQ(rows->stringForColumn("port"), std::to_string(other.serverPort()));
}

} // namespace
