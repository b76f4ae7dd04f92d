// The settings menu's route switch and the server screen's "刷新IP" against the module
// and relay-server simulators: the route row moves the pad's taps between the relay
// server and the TCP link, and discovery takes the host only from the module whose MAC
// is the stored one, also after the screen has been left and come back to.
#include "settings_fixture.h"

#include "common/log.h"
#include "phone/settings/config_server_view_controller.h"
#include "tests/support/sim_process.h"

#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QUdpSocket>

#include <vector>

namespace {

using namespace settingstest;

class SettingsAgainstSimulators : public SettingsApp {
protected:
    void SetUp() override {
        if (!inTestNamespace()) {
            GTEST_SKIP() << "the pad, the server screen and the module simulator use the "
                            "devices' fixed ports: run under scripts/netns";
        }
    }
};

TEST_F(SettingsAgainstSimulators, TheRouteRowMovesThePadToTheRelayServerAndBack) {
    auto server = simtest::startRelayServer({});
    const std::string relayAt = "127.0.0.1:" + std::to_string(server.port);
    auto module = simtest::startModuleSim(
        {"--mac", kMac, "--relay-server", relayAt, "--register-interval", "1"});
    ASSERT_NE(module.tcpPort, 0);
    const ScopedEnv relayServer("AMPRYX_RELAY_SERVER", relayAt);
    std::vector<bool> routes;
    NotificationCenter::defaultCenter().addObserver(
        this, kButtonIsLocalNotification,
        [&routes](const Notification& n) { routes.push_back(*std::any_cast<bool>(&n.object)); });
    launch(module.tcpPort);
    ASSERT_TRUE(QTest::qWaitFor([] { return mySocket::main()->beConnect() == 1; }, kWaitMs));

    openSettings();
    const IndexPath routeRow{SetupViewController::kRouteSection, 0};
    EXPECT_EQ(menu_->visibleCell(routeRow)->textLabel()->text(), QString::fromUtf8("本地"));
    EXPECT_EQ(routes, std::vector<bool>{false}) << "the first drawing tells the pad";
    tapRow(routeRow.section, routeRow.row);
    EXPECT_EQ(menu_->visibleCell(routeRow)->textLabel()->text(), QString::fromUtf8("远程"));
    EXPECT_TRUE(menu_->localButton()->isChecked());

    // Relay: channel 5 through the relay server, its answer back on port 6000. The module
    // registers at start; a tap before the server knows it is lost.
    window_.setCurrentTab(0);
    bool switched = false;
    for (int attempt = 0; attempt < 4 && !switched; ++attempt) {
        pad_->commandsForTest().onoff[4] = false;
        QTest::mouseClick(pad_->switchButton(4), Qt::LeftButton);
        switched = QTest::qWaitFor([&] { return pad_->imageOfButton(4) == "openButton.png"; },
                                   kWaitMs / 4);
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(control_->getControlDataByIndex(4)->beRun, 0) << "not by the TCP link";

    openSettings();
    tapRow(routeRow.section, routeRow.row);
    EXPECT_EQ(menu_->visibleCell(routeRow)->textLabel()->text(), QString::fromUtf8("本地"));
    EXPECT_EQ(routes, (std::vector<bool>{false, true, false}));

    // Direct again: channel 6 over the TCP link, which the module answers there.
    window_.setCurrentTab(0);
    QTest::mouseClick(pad_->switchButton(5), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([this] { return control_->getControlDataByIndex(5)->beRun == 1; },
                                kWaitMs));
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(SettingsAgainstSimulators, RefreshIpTakesTheHostOnlyFromTheModuleWithTheStoredMac) {
    // The module answers probes on the discovery port itself, to the prober's address.
    auto module =
        simtest::startModuleSim({"--mac", kMac, "--listen", "0.0.0.0", "--udp-port", "5000"});
    ASSERT_NE(module.tcpPort, 0);
    const ScopedEnv wifi("AMPRYX_WIFI_INTERFACE", "ampryx0");
    // What the screen logs: every discovery reply it reads, and each host it takes.
    int repliesRead = 0;
    std::vector<std::string> hostsTaken;
    common::setLogSink([&](const std::string& tag, const std::string& text) {
        const std::string taken = "macIP--->>";
        if (tag != "ConfigServerViewController") {
            return;
        }
        if (text.rfind(taken, 0) == 0) {
            hostsTaken.push_back(text.substr(taken.size()));
        } else if (text.rfind("接收的", 0) == 0) {
            ++repliesRead;
        }
    });
    const auto restoreLog = qScopeGuard([] { common::setLogSink(nullptr); });
    launch(module.tcpPort);

    openSettings();
    tapRow(SetupViewController::kServerSection, 0);
    ASSERT_NE(top<ConfigServerViewController>(), nullptr);
    // Away to the pad and back: the screen's endpoint was closed in between.
    window_.setCurrentTab(0);
    window_.setCurrentTab(1);
    auto* screen = top<ConfigServerViewController>();
    ASSERT_NE(screen, nullptr);
    ASSERT_FALSE(screen->udpSocket()->isClosed());

    auto* refresh = qobject_cast<QPushButton*>(screen->rightBarButton());
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->text(), QString::fromUtf8("刷新IP"));
    EXPECT_TRUE(refresh->isVisible());
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hostsTaken.empty(); }, kWaitMs));
    EXPECT_EQ(hostsTaken.front(), "10.77.0.1") << "the simulator answers from the namespace";
    EXPECT_EQ(field(ConfigServerViewController::kHostTag)->text(), "10.77.0.1");
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("MACIP"), "10.77.0.1");

    // Another module answers: read, not taken.
    const auto replyFrom = [](const char* address, const char* payload) {
        QUdpSocket sender;
        const QByteArray bytes = QByteArray::fromHex(payload);
        return sender.bind(QHostAddress(address), 0) &&
               sender.writeDatagram(bytes, QHostAddress::LocalHost, 6000) == bytes.size();
    };
    ASSERT_TRUE(replyFrom("127.0.0.2", "50EBA5A0B1C2D3E4F6"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return repliesRead == 2; }, kWaitMs));

    // The MAC stored in upper case: our module's reply no longer matches.
    openSettings();
    UserDefaults::standardUserDefaults().setString("A0B1C2D3E4F5", "MacAdress");
    tapRow(SetupViewController::kServerSection, 0);
    ASSERT_NE(top<ConfigServerViewController>(), nullptr);
    ASSERT_TRUE(replyFrom("127.0.0.3", "50EBA5A0B1C2D3E4F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return repliesRead == 3; }, kWaitMs));
    EXPECT_EQ(hostsTaken, std::vector<std::string>{"10.77.0.1"});
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("MACIP"), "10.77.0.1");
}

} // namespace
