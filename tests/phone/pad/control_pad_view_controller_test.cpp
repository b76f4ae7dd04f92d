// The control pad screen as a user drives it, in the phone window: a tap reaches a fake
// module over TCP with the exact bytes, the module's reply redraws the buttons, and in
// relay mode a UDP status reply on the phone's port 6000 redraws them without touching
// the control state, also after the app has been to the background and back. The pad
// binds port 6000, so these run only in the namespace of scripts/netns.
#include "phone/pad/control_pad_view_controller.h"

#include "phone/pad/app_delegate.h"

#include "phone/platform/notification_center.h"
#include "phone/platform/phone_window.h"
#include "phone/platform/placeholder_screen.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/store/sqlite_operation.h"
#include "phone/transport/my_socket.h"

#include <QHostAddress>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

// Each wait in this file gives up after 3 s.
constexpr int kWaitMs = 3000;

// Only the exact value "1" counts as running inside the namespace.
bool inTestNamespace() {
    const char* ns = std::getenv("AMPRYX_NETNS");
    return ns != nullptr && std::string(ns) == "1";
}

class ControlPadScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inTestNamespace()) {
            GTEST_SKIP() << "the pad binds UDP port 6000: run under scripts/netns";
        }
        // Port 0 lets the system choose a free port, so the fake module never collides with a real
        // one.
        ASSERT_TRUE(module_.listen(QHostAddress::LocalHost, 0));
        control_ = ControlDataObject::init();
        for (long i = 0; i < 16; ++i) {
            ChannelRecord r{};
            // The nicknames run from 通道1 to 通道16, so the label at index 2 reads 通道3.
            ChannelRecord::setText(r.nickName, "通道" + std::to_string(i + 1));
            r.time = 5;
            control_->setControlDataByIndex(i, r);
        }
        mySocket::init()->connectHostByTcp(std::string("127.0.0.1"), module_.serverPort());
        ASSERT_TRUE(module_.waitForNewConnection(kWaitMs));
        peer_ = module_.nextPendingConnection();
        // The link must report connected before the pad exists, so the first tap already has a TCP
        // route.
        ASSERT_TRUE(QTest::qWaitFor([] { return mySocket::main()->beConnect() == 1; }, kWaitMs));

        pad_ = new ControlPadViewController;
        window_.addTab(pad_, "pad");
        // A second tab lets tests leave the pad (tab 1) and come back (tab 0).
        window_.addTab(new PlaceholderScreen("other"), "other");
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // The pad's UDP endpoint appears only after the window is shown, so taps and datagrams
        // wait for it.
        ASSERT_TRUE(QTest::qWaitFor([this] { return pad_->udpSocket() != nullptr; }, kWaitMs));
    }

    // This also runs after a skip in SetUp, so it checks that the link exists. Setting relay mode
    // back to false keeps the next test in direct mode.
    void TearDown() override {
        NotificationCenter::defaultCenter().postNotificationName(
            ControlPadViewController::kButtonIsLocal, false);
        if (mySocket* link = mySocket::main()) {
            link->disconnect();
        }
    }

    // Reads exactly one seven-byte frame and returns it as spaced upper-case hex. On timeout it
    // returns "(nothing)", so a comparison fails with a readable value.
    QString frameAtModule() {
        if (!QTest::qWaitFor([this] { return peer_->bytesAvailable() >= 7; }, kWaitMs)) {
            return "(nothing)";
        }
        return QString::fromLatin1(peer_->read(7).toHex(' ').toUpper());
    }

    void tap(int tag) {
        // Tags below 16 are channel buttons; 1001 and 1003 are found by object name. A failed
        // ASSERT_NE ends only this helper, not the calling test.
        QPushButton* b = tag < 16 ? pad_->switchButton(tag)
                                  : pad_->findChild<QPushButton*>(QString("padButton%1").arg(tag));
        ASSERT_NE(b, nullptr) << tag;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QTcpServer module_;
    QTcpSocket* peer_ = nullptr;
    ControlDataObject* control_ = nullptr;
    PhoneWindow window_;
    ControlPadViewController* pad_ = nullptr;
};

TEST_F(ControlPadScreen, DirectTapsSendTheirFramesAndRepliesRedrawTheButtons) {
    EXPECT_EQ(pad_->switchLabel(2)->text(), QString::fromUtf8("通道3"));
    control_->getControlDataByIndex(0)->beTrigger = 1;
    // Setting beTrigger alone does not redraw; updateTableView does.
    pad_->updateTableView();
    EXPECT_EQ(pad_->imageOfButton(0), "trigger.png");

    struct Case {
        int tag;
        const char* frame;
    };
    for (const Case& c : {Case{2, "01 50 CE 01 03 01 03"}, Case{0, "01 50 00 01 05 C9 53"},
                          Case{1001, "01 50 CE 01 C8 01 C8"}, Case{1003, "01 50 CE 01 C8 00 C9"}}) {
        tap(c.tag);
        EXPECT_EQ(frameAtModule(), c.frame) << c.tag;
    }

    // The module answers: channels 1 and 3 on. The pulse channel keeps its image.
    peer_->write(QByteArray::fromHex("0150CE0500"));
    // The reply 0x05 sets bits 0 and 2, so index 2 turns on and index 1 shows closed, while index
    // 0 keeps trigger.png because it is a pulse channel.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return pad_->imageOfButton(2) == "openButton.png"; }, kWaitMs));
    EXPECT_EQ(pad_->imageOfButton(0), "trigger.png");
    EXPECT_EQ(pad_->imageOfButton(1), "closeButton.png");
    // A direct reply writes beRun, which the relay test below expects never to happen.
    EXPECT_EQ(control_->getControlDataByIndex(2)->beRun, 1);
}

TEST_F(ControlPadScreen, RelayModeStatusRepliesRedrawWithoutTouchingTheControlState) {
    NotificationCenter::defaultCenter().postNotificationName(
        ControlPadViewController::kButtonIsLocal, true);
    EXPECT_TRUE(pad_->isLocal());

    QUdpSocket module;
    const std::uint8_t reply[] = {0x01, 0x50, 0xCE, 0x05, 0x00};
    // An unbound socket is enough to send; the datagram goes to the pad's fixed port 6000 on
    // loopback.
    module.writeDatagram(reinterpret_cast<const char*>(reply), sizeof reply,
                         QHostAddress::LocalHost, 6000);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return pad_->imageOfButton(2) == "openButton.png"; }, kWaitMs));
    EXPECT_EQ(pad_->imageOfButton(0), "openButton.png");
    EXPECT_EQ(pad_->imageOfButton(1), "closeButton.png");
    // Every beRun stays 0 even though buttons 0 and 2 now show on.
    for (long i = 0; i < 16; ++i) {
        EXPECT_EQ(control_->getControlDataByIndex(i)->beRun, 0) << i;
    }

    // A discovery reply changes no button.
    const std::uint8_t discovery[] = {0x50, 0xEB, 0xA5, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    module.writeDatagram(reinterpret_cast<const char*>(discovery), sizeof discovery,
                         QHostAddress::LocalHost, 6000);
    // No change can be waited for, so a fixed pause gives the datagram time to arrive before
    // checking that nothing moved.
    QTest::qWait(200);
    EXPECT_EQ(pad_->imageOfButton(2), "openButton.png");
    EXPECT_EQ(pad_->imageOfButton(1), "closeButton.png");
}

TEST_F(ControlPadScreen, RelayTapsGoInAnEnvelopeToTheRelayServer) {
    QUdpSocket server;
    // A plain UDP socket on a free port stands in for the relay server; the environment variable
    // points the pad at it.
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    const std::string at = "127.0.0.1:" + std::to_string(server.localPort());
    setenv("AMPRYX_RELAY_SERVER", at.c_str(), 1);
    UserDefaults::standardUserDefaults().setString("a0B1c2d3e4f5", "MacAdress");
    NotificationCenter::defaultCenter().postNotificationName(
        ControlPadViewController::kButtonIsLocal, true);

    tap(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingDatagrams(); }, kWaitMs));
    QByteArray envelope(static_cast<int>(server.pendingDatagramSize()), '\0');
    server.readDatagram(envelope.data(), envelope.size());
    // Unset right after reading, before the assertions below, which can end the test early.
    unsetenv("AMPRYX_RELAY_SERVER");
    ASSERT_EQ(envelope.size(), 266);
    EXPECT_EQ(envelope.left(10).toHex(' ').toUpper(), "51 A1 01 00 A0 B1 C2 D3 E4 F5");
    EXPECT_EQ(envelope.mid(10, 7).toHex(' ').toUpper(), "01 50 CE 01 03 01 03");
    EXPECT_EQ(static_cast<int>(envelope[265]), 7);
    // The relay route must leave the TCP peer empty.
    EXPECT_EQ(peer_->bytesAvailable(), 0) << "nothing goes over TCP in relay mode";
}

// A unicast datagram to a port that several sockets share with SO_REUSEADDR reaches
// only the socket bound last, so nothing the app does on its way to the background and
// back may bind port 6000 behind the pad's back.
TEST_F(ControlPadScreen, RelayRepliesStillRedrawThePadAfterATripToTheBackground) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The previous value is kept so the guard can restore it, or unset it if it was not set.
    const QByteArray dataDirBefore = qgetenv("AMPRYX_DATA_DIR");
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    const std::string at = "127.0.0.1:" + std::to_string(server.localPort());
    qputenv("AMPRYX_DATA_DIR", data.path().toUtf8());
    qputenv("AMPRYX_RELAY_SERVER", QByteArray::fromStdString(at));
    AppDelegate app;
    // Declared after `app`, so the guard runs before `app` is destroyed and detaches the window's
    // delegate pointer first. It runs even when an ASSERT ends the test.
    const auto restore = qScopeGuard([&] {
        window_.setAppLifecycleDelegate(nullptr);
        sqliteOperation::resetForTest();
        UserDefaults::standardUserDefaults().removeObjectForKey(ControlPadViewController::kMacKey);
        qunsetenv("AMPRYX_RELAY_SERVER");
        if (dataDirBefore.isNull()) {
            qunsetenv("AMPRYX_DATA_DIR");
        } else {
            qputenv("AMPRYX_DATA_DIR", dataDirBefore);
        }
    });
    ASSERT_TRUE(app.didFinishLaunching());
    window_.setAppLifecycleDelegate(&app);
    UserDefaults::standardUserDefaults().setString("a0b1c2d3e4f5",
                                                   ControlPadViewController::kMacKey);
    NotificationCenter::defaultCenter().postNotificationName(
        ControlPadViewController::kButtonIsLocal, true);

    // Hiding sends the window to the background and showing brings it back, which runs the app
    // delegate's lifecycle hooks that must not rebind port 6000.
    window_.hide();
    ASSERT_TRUE(window_.isInBackground());
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    ASSERT_FALSE(window_.isInBackground());

    tap(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingDatagrams(); }, kWaitMs));
    // Drains the tap's envelope; only the reply below matters.
    server.receiveDatagram();
    // The relay server hands the module's answer to the phone's port 6000.
    const std::uint8_t reply[] = {0x01, 0x50, 0xCE, 0x04, 0x00};
    server.writeDatagram(reinterpret_cast<const char*>(reply), sizeof reply,
                         QHostAddress::LocalHost, 6000);
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return pad_->imageOfButton(2) == "openButton.png"; }, kWaitMs));
}

TEST_F(ControlPadScreen, AppearingProbesForModulesWithThisHostsAddressReversed) {
    // The module's discovery port, on the namespace's loopback broadcast.
    QUdpSocket module;
    // ShareAddress lets this socket share port 5000 with any other socket already bound there in
    // the namespace.
    ASSERT_TRUE(module.bind(QHostAddress::AnyIPv4, 5000, QUdpSocket::ShareAddress));
    setenv("AMPRYX_WIFI_INTERFACE", "ampryx0", 1);
    window_.setCurrentTab(1);
    // Leaving and coming back makes the pad appear again, which sends the probe.
    window_.setCurrentTab(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return module.hasPendingDatagrams(); }, kWaitMs));
    QByteArray probe(static_cast<int>(module.pendingDatagramSize()), '\0');
    module.readDatagram(probe.data(), probe.size());
    unsetenv("AMPRYX_WIFI_INTERFACE");
    EXPECT_EQ(probe.toHex(' ').toUpper(), "50 EC A5 01 00 4D 0A 17 70"); // from 10.77.0.1
}

TEST_F(ControlPadScreen, PullingDownAsksForTheStatesOnceAfterOneAndAHalfSeconds) {
    RefreshTableHeaderView* header = pad_->refreshHeader();
    const auto start = std::chrono::steady_clock::now();
    // A pull of 80 is past the release point at 65, so the release starts a refresh.
    header->setPullDistance(80);
    header->release();
    EXPECT_TRUE(pad_->isReloading());
    header->setPullDistance(80); // a second pull while loading starts nothing
    header->release();
    // frameAtModule waits up to 3 s; the frame arrives only after the delayed refresh fires.
    EXPECT_EQ(frameAtModule(), "01 50 CE 02 00 00 02");
    // Checks 1400 ms, a little under the 1.5 s delay, so timer jitter does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_FALSE(pad_->isReloading());
    // A second refresh would also have fired by now, so an empty peer proves the ignored pull
    // scheduled nothing.
    QTest::qWait(1700);
    EXPECT_EQ(peer_->bytesAvailable(), 0) << "only one refresh ran";
}

TEST_F(ControlPadScreen, LeavingThePadClosesItsEndpoint) {
    // The old endpoint is kept so it can be checked after the pad is left.
    UdpEndpoint* endpoint = pad_->udpSocket();
    window_.setCurrentTab(1);
    EXPECT_TRUE(endpoint->isClosed());
    window_.setCurrentTab(0);
    // udpSocket() is read again, so the check holds whether the pad reopens the old endpoint or
    // makes a new one.
    ASSERT_NE(pad_->udpSocket(), nullptr);
    EXPECT_FALSE(pad_->udpSocket()->isClosed());
}

} // namespace
