// The control pad in the phone window against the module and relay-server simulators:
// a tap switches the simulated module by either route, and the module's answer redraws
// the button. The pad binds the phone's port 6000, so this runs only in the namespace
// of scripts/netns.
#include "phone/pad/control_pad_view_controller.h"

#include "phone/platform/notification_center.h"
#include "phone/platform/phone_window.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/transport/my_socket.h"
#include "tests/support/sim_process.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWaitMs = 4000;
constexpr const char* kMac = "a0b1c2d3e4f5";

TEST(ControlPadAgainstSimulators, BothRoutesSwitchTheModuleAndTheButtonFollows) {
    const char* ns = std::getenv("AMPRYX_NETNS");
    if (ns == nullptr || std::string(ns) != "1") {
        GTEST_SKIP() << "the pad binds UDP port 6000: run under scripts/netns";
    }
    auto server = simtest::startRelayServer({});
    const std::string relayAt = "127.0.0.1:" + std::to_string(server.port);
    auto module = simtest::startModuleSim(
        {"--mac", kMac, "--relay-server", relayAt, "--register-interval", "1"});
    ASSERT_NE(module.tcpPort, 0);
    setenv("AMPRYX_RELAY_SERVER", relayAt.c_str(), 1);
    UserDefaults::standardUserDefaults().setString(kMac, "MacAdress");

    ControlDataObject* control = ControlDataObject::init();
    mySocket::init()->connectHostByTcp(std::string("127.0.0.1"), module.tcpPort);
    ASSERT_TRUE(QTest::qWaitFor([] { return mySocket::main()->beConnect() == 1; }, kWaitMs));
    PhoneWindow window;
    auto* pad = new ControlPadViewController;
    window.addTab(pad, "pad");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pad->udpSocket() != nullptr; }, kWaitMs));

    // Direct: channel 2 on at the module, its reply through the link to the button.
    QTest::mouseClick(pad->switchButton(1), Qt::LeftButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return pad->imageOfButton(1) == "openButton.png"; }, kWaitMs));
    EXPECT_EQ(control->getControlDataByIndex(1)->beRun, 1);

    // Relay: channel 5 on through the relay server, the reply back on port 6000. The
    // module registers at start; a tap before the server knows it is simply lost.
    NotificationCenter::defaultCenter().postNotificationName(
        ControlPadViewController::kButtonIsLocal, true);
    bool switched = false;
    for (int attempt = 0; attempt < 4 && !switched; ++attempt) {
        pad->commandsForTest().onoff[4] = false;
        QTest::mouseClick(pad->switchButton(4), Qt::LeftButton);
        switched =
            QTest::qWaitFor([&] { return pad->imageOfButton(4) == "openButton.png"; }, kWaitMs / 4);
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(control->getControlDataByIndex(4)->beRun, 0) << "relay replies leave beRun alone";

    NotificationCenter::defaultCenter().postNotificationName(
        ControlPadViewController::kButtonIsLocal, false);
    unsetenv("AMPRYX_RELAY_SERVER");
    mySocket::main()->disconnect();
}

TEST(ControlPadLayout, ButtonsSitOnTheGridWithTheirTags) {
    PhoneWindow window;
    auto* pad = new ControlPadViewController;
    window.addTab(pad, "pad");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case {
        int index;
        QRect frame;
    };
    for (const Case& c : {Case{0, QRect(41, 35, 102, 37)}, Case{1, QRect(178, 35, 102, 37)},
                          Case{2, QRect(41, 107, 102, 37)}, Case{7, QRect(178, 251, 102, 37)}}) {
        EXPECT_EQ(pad->switchButton(c.index)->geometry(), c.frame) << c.index;
        EXPECT_EQ(pad->switchButton(c.index)->property("tag").toInt(), c.index);
    }
    auto* allOn = pad->findChild<QPushButton*>("padButton1001");
    auto* allOff = pad->findChild<QPushButton*>("padButton1003");
    ASSERT_TRUE(allOn && allOff);
    EXPECT_EQ(allOn->geometry(), QRect(20, 329, 102, 37));
    EXPECT_EQ(allOff->geometry(), QRect(198, 329, 102, 37));
    EXPECT_EQ(pad->switchButton(8), nullptr) << "records 8 to 15 have no button";
}

} // namespace
