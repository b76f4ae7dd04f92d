// Soft-AP set-up from the screen: its faces by the network the phone is on, the set-up
// probes and the read probe in time with the GUI thread free, the module's discovery
// reply and the one query it earns, the configuration command before the screen leaves,
// the alerts, and the endpoint.
#include "tests/phone/provisioning/screens/provisioning_screens_fixture.h"

#include "phone/platform/busy_overlay.h"
#include "phone/platform/table_view_cell.h"
#include "phone/platform/text_field.h"
#include "phone/protocol/relay_frames.h"
#include "phone/provisioning/soft_ap_datagrams.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace provtest {
namespace {

using SoftAp = ProvisioningApp;

// The set-up probe's bytes, the same ones setUpProbeDatagram() returns.
const QByteArray kSetUpProbe = QByteArray::fromHex("50eca5");

// Returns the arrival times in ms of every datagram equal to data, in the order the port received
// them.
std::vector<qint64> arrivalTimes(ModulePort& port, const QByteArray& data) {
    std::vector<qint64> times;
    for (const auto& a : port.arrivals()) {
        if (a.data == data) {
            times.push_back(a.atMs);
        }
    }
    return times;
}

TEST_F(SoftAp, OnTheModulesNetworkItShowsTheListAndProbesTwiceTwoSecondsApart) {
    // On the SSID Vexor the screen shows the network list and sends set-up probes on its own,
    // without any confirm.
    setSsid("Vexor");
    ModulePort module(provisioning::kSoftApModulePort);
    ASSERT_TRUE(module.bound());
    APViewController* screen = openSoftAp();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->title(), QString::fromUtf8("AP配置"));
    EXPECT_TRUE(screen->tableView()->isVisible());
    EXPECT_FALSE(screen->alertView()->isVisible());
    EXPECT_FALSE(screen->configureView()->isVisible());
    ASSERT_TRUE(module.waitForCount(2, 4000));
    const std::vector<qint64> probes = arrivalTimes(module, kSetUpProbe);
    ASSERT_EQ(probes.size(), 2u);
    // The two probes arrive about 2000 ms apart, give or take 400 ms.
    EXPECT_NEAR(probes[1] - probes[0], 2000, 400);
    // They are sent from the screen's endpoint on port 6000.
    EXPECT_EQ(module.arrivals()[0].fromPort, 6000);
    EXPECT_EQ(screen->tagAdress(), 1);

    // The row opens the configuration panel; its cancel brings the list back.
    QTest::mouseClick(screen->apCell(), Qt::LeftButton, {}, QPoint(200, 35));
    EXPECT_TRUE(screen->configureView()->isVisible());
    EXPECT_FALSE(screen->tableView()->isVisible());
    QTest::mouseClick(screen->cancleConfigureButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->tableView()->isVisible());
    EXPECT_FALSE(screen->configureView()->isVisible());
}

TEST_F(SoftAp, ConfirmingOnTheSetUpNetworkProbesAtOnceAndReadsSixSecondsLaterWithTheGuiFree) {
    // On Vexor.setup the instructions come first and nothing is sent for 300 ms: only the confirm
    // button sends the probe.
    setSsid("Vexor.setup");
    ModulePort module(provisioning::kSoftApModulePort);
    ModulePort read(provisioning::kSoftApReadPort);
    ASSERT_TRUE(module.bound() && read.bound());
    APViewController* screen = openSoftAp();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->alertView()->isVisible()) << "the instructions first";
    EXPECT_EQ(screen->textView()->text(),
              QString::fromUtf8("1. 软AP连接方式，请长按插座按钮，看到灯从快闪，然后进入慢闪状态，"
                                "然后松开 \n\n2.确认后请手动连接Vexor网络！"));
    EXPECT_EQ(screen->determineButton()->text(), QString::fromUtf8(" 确定"));
    EXPECT_EQ(screen->cancleButton()->text(), QString::fromUtf8(" 取消"));
    QTest::qWait(300);
    EXPECT_TRUE(module.arrivals().empty()) << "only confirming sends the probe";

    // A ticker on the GUI thread: its longest gap says whether anything blocked it.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    // A 50 ms timer on the GUI thread stores the time since its last tick, so a blocked thread
    // shows up as a long gap.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    // The confirm time is read from the read port's own clock, the same clock that stamps its
    // arrivals.
    const qint64 confirmedAt = read.elapsedMs();
    QTest::mouseClick(screen->determineButton(), Qt::LeftButton);
    sinceTick.start();
    ticker.start(50);
    ASSERT_TRUE(module.waitForCount(1, 1000));
    EXPECT_EQ(module.arrivals()[0].data, kSetUpProbe);
    ASSERT_NE(BusyOverlay::overlayOn(screen), nullptr);
    EXPECT_TRUE(BusyOverlay::overlayOn(screen)->hasSpinner());
    // Under the spinner no key confirms a second time.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::qWait(200);
    EXPECT_EQ(module.arrivals().size(), 1u);

    // The read probe, PSTU, goes to the read port, and the 8 s bound leaves room beyond the
    // expected 6 s.
    ASSERT_TRUE(read.waitForCount(1, 8000));
    EXPECT_EQ(read.arrivals()[0].data, QByteArray("PSTU"));
    // 5 s, then the 1 s the blocking version waited; a loaded machine may add to it.
    const qint64 readAt = read.arrivals()[0].atMs - confirmedAt;
    EXPECT_GE(readAt, 5900);
    EXPECT_LE(readAt, 7000);
    // The blocking version held the GUI thread for a whole second, twice.
    EXPECT_LT(longestGap, 700) << "the GUI thread was held up";
    EXPECT_NE(BusyOverlay::overlayOn(screen), nullptr) << "the spinner stays";
}

TEST_F(SoftAp, TheModulesReplyIsStoredAndEarnsOneQueryEvenWhenItAnswersTheQueryAgain) {
    setSsid("Vexor.setup");
    // A module that answers "AT@" with another discovery reply.
    ModuleSimulator module({"--soft-ap", "--udp-port", "5000", "--query-reply", "discovery"});
    ASSERT_TRUE(module.started());
    APViewController* screen = openSoftAp();
    ASSERT_NE(screen, nullptr);

    // A reply before any set-up probe is only logged.
    QUdpSocket stray;
    // This reply reaches the screen's port 6000 before any set-up probe, so the query gate drops
    // it and no MAC is stored.
    const auto reply = QByteArray::fromHex("aaeba5a0b1c2d3e4f5");
    stray.writeDatagram(reply, QHostAddress("10.77.0.1"), 6000);
    QTest::qWait(300);
    EXPECT_FALSE(stored(ControlDataObject::kModuleMacKey).has_value());

    // Confirming sends the probe, and the simulator's reply is then stored as the module's MAC.
    QTest::mouseClick(screen->determineButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return stored(ControlDataObject::kModuleMacKey).has_value(); },
                                kWaitMs));
    EXPECT_EQ(stored(ControlDataObject::kModuleMacKey), kModuleMac);
    EXPECT_EQ(screen->macAdress(), kModuleMac);
    ASSERT_TRUE(module.waitFor("soft-AP query AT@"));
    // One more second gives the simulator's repeated discovery reply time to come back, yet the
    // query is logged only once.
    QTest::qWait(1000);
    EXPECT_EQ(module.count("soft-AP query AT@"), 1) << module.log();
}

TEST_F(SoftAp, TheAlertsSayWhatIsMissing) {
    // With the phone on a home network, confirming only shows an alert saying which network to
    // join, with no spinner.
    setSsid(kHomeNet);
    APViewController* screen = openSoftAp();
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->determineButton(), Qt::LeftButton);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_TRUE(alerts_[0].title.isEmpty());
    EXPECT_EQ(alerts_[0].message,
              QString::fromUtf8("请进入设置:无线局域网:选择WiFi:连接Vexor.setup"));
    ASSERT_EQ(alerts_[0].buttons.size(), 1u);
    EXPECT_EQ(alerts_[0].buttons[0].text, QString::fromUtf8(" 确定"));
    EXPECT_EQ(BusyOverlay::overlayOn(screen), nullptr);

    // After switching the SSID to Vexor and reopening, the cell leads to the configuration panel.
    setSsid("Vexor");
    tapBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack_->depth() == 1; }, kWaitMs));
    screen = openSoftAp();
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->apCell(), Qt::LeftButton, {}, QPoint(200, 35));
    struct Case {
        const char* name;
        const char* password;
    };
    // Either field left empty gets the same alert with a cancel button, and the screen stays on
    // the stack.
    for (const Case& c : {Case{"", "secret12"}, Case{"HomeNet", ""}}) {
        alerts_.clear();
        screen->wifiNameTextField()->setText(QString::fromUtf8(c.name));
        screen->wifiPasswordTextField()->setText(QString::fromUtf8(c.password));
        QTest::mouseClick(screen->configureButton(), Qt::LeftButton);
        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_EQ(alerts_[0].message, QString::fromUtf8("请输入WiFi名和密码"));
        ASSERT_EQ(alerts_[0].buttons.size(), 1u);
        EXPECT_EQ(alerts_[0].buttons[0].text, QString::fromUtf8("取消"));
        EXPECT_EQ(stack_->depth(), 2);
    }
}

TEST_F(SoftAp, TheConfigurationCommandLeavesByteForByteBeforeTheScreenGoes) {
    setSsid("Vexor");
    ModulePort module(provisioning::kSoftApModulePort);
    ASSERT_TRUE(module.bound());
    APViewController* screen = openSoftAp();
    ASSERT_NE(screen, nullptr);
    QPointer<APViewController> watch(screen);
    // Both set-up probes are waited for first, so the command is the third arrival.
    ASSERT_TRUE(module.waitForCount(2, 4000)); // both set-up probes
    QTest::mouseClick(screen->apCell(), Qt::LeftButton, {}, QPoint(200, 35));
    QTest::keyClicks(screen->wifiNameTextField(), "HomeNet");
    QTest::keyClicks(screen->wifiPasswordTextField(), "pa;;ss12");
    // The screen must be deleted less than 800 ms after the confirm.
    const qint64 confirmedAt = module.elapsedMs();
    QTest::mouseClick(screen->configureButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, kWaitMs));
    const qint64 goneAfter = module.elapsedMs() - confirmedAt;
    EXPECT_LT(goneAfter, 800) << "left when the send was done, not at the bound";
    ASSERT_TRUE(module.waitForCount(3, 1000));
    const QByteArray command = module.arrivals()[2].data;
    // The password's ';;' is sent exactly as typed, like the SSID, which gives 49 bytes.
    EXPECT_EQ(command, QByteArray("AT$nt=1;;ssid=HomeNet;;et=4;;pass=pa;;ss12;;rb=1;"));
    EXPECT_EQ(command.size(), 49);
    EXPECT_EQ(stack_->depth(), 1);
}

TEST_F(SoftAp, EachAppearanceBindsAFreshEndpointAndLeavingClosesIt) {
    setSsid(kHomeNet);
    window_.addTab(new Screen(QStringLiteral("other")), QStringLiteral("other"));
    APViewController* screen = openSoftAp();
    ASSERT_NE(screen, nullptr);
    UdpEndpoint* first = screen->udpSocket();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->localPort(), 6000);
    window_.setCurrentTab(1);
    EXPECT_TRUE(first->isClosed());
    window_.setCurrentTab(0);
    ASSERT_NE(screen->udpSocket(), nullptr);
    EXPECT_FALSE(screen->udpSocket()->isClosed());
    EXPECT_EQ(screen->udpSocket()->localPort(), 6000);
    // It receives again: a set-up probe's answer is acted on.
    screen->setUpAP();
    QUdpSocket module;
    module.writeDatagram(QByteArray::fromHex("aaeba5a0b1c2d3e4f5"), QHostAddress("10.77.0.1"),
                         6000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->macAdress() == "a0b1c2d3e4f5"; }, kWaitMs));
}

} // namespace
} // namespace provtest
