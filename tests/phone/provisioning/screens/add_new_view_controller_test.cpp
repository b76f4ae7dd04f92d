// One-key set-up from the screen: the attempt against the module simulator (the
// acknowledgement, the alert, the address the module reports later, a report that comes
// too early), the countdown to its time-out, a restart, an answer after the user left,
// the refusals, the layout and the listener's endpoint.
#include "tests/phone/provisioning/screens/provisioning_screens_fixture.h"

#include "phone/platform/busy_overlay.h"
#include "phone/platform/progress_rings.h"
#include "phone/provisioning/provisioning_block.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace provtest {
namespace {

using OneKey = ProvisioningApp;

// The module in one-key mode, joining as 10.77.0.2.
std::vector<std::string> oneKeyModule(std::vector<std::string> extra = {}) {
    // Builds the simulator's command line: one-key mode, the joined address, --udp-port 0, then
    // any extra arguments such as a --provision-fault option.
    std::vector<std::string> args = {"--one-key", "--joined-address", kJoinedAddress, "--udp-port",
                                     "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST_F(OneKey, LaysOutItsFieldsButtonAndRingsWhereThePhoneDoes) {
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->title(), QString::fromUtf8("新增设备"));
    // 64 points higher than on the phone, whose view runs under its bars.
    EXPECT_EQ(screen->textSSID()->geometry(), QRect(34, 26, 252, 30));
    EXPECT_EQ(screen->textPSW()->geometry(), QRect(34, 71, 252, 30));
    EXPECT_EQ(screen->btnConnect()->geometry(), QRect(32, 126, 256, 42));
    EXPECT_EQ(screen->textSSID()->text(), QString::fromUtf8(kHomeNet));
    EXPECT_TRUE(screen->btnConnect()->styleSheet().contains("add_bg_hover.png"));
    EXPECT_EQ(screen->btnConnect()->text(), QString::fromUtf8("开始配置"));

    // The no-ack fault means no acknowledgement comes, so the busy button, the countdown label and
    // the rings can be checked while the attempt lasts.
    ModuleSimulator module(oneKeyModule({"--provision-fault", "no-ack"}));
    ASSERT_TRUE(module.started());
    QTest::keyClicks(screen->textPSW(), "secret12");
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
    // Pressing the button changes its text at once and blocks input, and the label shows 0 before
    // the first countdown step.
    EXPECT_EQ(screen->btnConnect()->text(),
              QString::fromUtf8("配置中，请耐心等待...此过程可能需要60秒"));
    EXPECT_FALSE(screen->isUserInteractionEnabled());
    EXPECT_EQ(screen->timelabel()->text(), QStringLiteral("0"));
    // The label sits 10 points left of centre at y 316, which is the rings' centre y of 380 minus
    // the 64-point shift.
    EXPECT_EQ(screen->timelabel()->geometry(), QRect(screen->width() / 2 - 10, 380 - 64, 40, 20));
    ProgressRings* rings = screen->rings();
    ASSERT_NE(rings, nullptr);
    EXPECT_EQ(rings->ringGeometry().centreY, 380 - 64);
    EXPECT_EQ(rings->ringGeometry().radius, 90);
    EXPECT_EQ(rings->ringGeometry().strokeWidth, 30);
    EXPECT_TRUE(rings->isAnimating());
    EXPECT_TRUE(module.waitFor("one-key set-up from 10.77.0.1:5001"));
    // The transmitter took copies: a field changed now does not reach the module.
    screen->textPSW()->setText(QStringLiteral("changed1"));
    // Waiting for the first count gives the transmitter a window in which the edited field could
    // have been sent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->timelabel()->text() == "1 s"; }, 2000));
    // The simulator logs a block only when it differs from the one before, so one secret12 entry
    // and no changed1 entry mean the password never changed during the attempt.
    EXPECT_EQ(module.count("password \"changed1\""), 0);
    EXPECT_EQ(module.count("password \"secret12\""), 1);
}

TEST_F(OneKey, TheAcknowledgementStoresTheMacAlertsAndTheLaterReportStoresTheAddress) {
    ModuleSimulator module(oneKeyModule());
    ASSERT_TRUE(module.started());
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    QPointer<AddNewViewController> watch(screen);
    // The spaces are typed around the password so the module's log can show that they were trimmed
    // before sending.
    QTest::keyClicks(screen->textPSW(), "  secret12 ");
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);

    ASSERT_TRUE(waitForAlert());
    // The module read the network, the trimmed password and the phone's address.
    EXPECT_EQ(module.count("ssid \"HomeNet\", password \"secret12\", phone 10.77.0.1"), 1)
        << module.log();
    EXPECT_EQ(stored(ControlDataObject::kModuleMacKey), kModuleMac);
    EXPECT_EQ(screen->macAdress(), kModuleMac);
    EXPECT_TRUE(alerts_[0].title.isEmpty());
    EXPECT_EQ(alerts_[0].message, QString::fromUtf8("添加设备成功"));
    ASSERT_EQ(alerts_[0].buttons.size(), 1u);
    EXPECT_EQ(alerts_[0].buttons[0].text, QStringLiteral("ok"));
    EXPECT_EQ(screen->btnConnect()->text(), QString::fromUtf8("连 接"));
    // After the acknowledgement the rings are gone, but input stays blocked.
    EXPECT_EQ(screen->rings(), nullptr) << "both rings removed";
    EXPECT_FALSE(screen->isUserInteractionEnabled());
    // The count is read, then read again 1.3 s later; if it has not changed, the countdown stopped
    // when the acknowledgement came.
    const int count = screen->timeoutCount();
    QTest::qWait(1300);
    EXPECT_EQ(screen->timeoutCount(), count) << "the countdown stopped";
    EXPECT_FALSE(AddNewViewController::sharedTransmitter().isRunning());

    // The module reports from the network it joined.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return stored(ControlDataObject::kModuleAddressKey).has_value(); }, kWaitMs));
    EXPECT_EQ(stored(ControlDataObject::kModuleAddressKey), kJoinedAddress);

    // Pressing ok pops the screen: the QPointer turning null shows it was deleted, and one screen
    // is left on the stack.
    alerts_[0].buttons[0].pressed(); // "ok" leaves the screen
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, kWaitMs));
    EXPECT_EQ(stack_->depth(), 1);
}

TEST_F(OneKey, AReportBeforeTheAcknowledgementStoresNoAddress) {
    // The simulator reports once before it acknowledges, then never again.
    ModuleSimulator module(oneKeyModule({"--provision-fault", "early-report"}));
    ASSERT_TRUE(module.started());
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    QTest::keyClicks(screen->textPSW(), "secret12");
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(stored(ControlDataObject::kModuleMacKey), kModuleMac);
    // Half a second gives any later report time to arrive. None comes, and the early report, which
    // arrived before the acknowledgement, stored no address.
    QTest::qWait(500);
    EXPECT_FALSE(stored(ControlDataObject::kModuleAddressKey).has_value());
}

TEST_F(OneKey, WithoutAnAnswerTheCountdownEndsInTheTimeOutAndNothingIsSentAfterIt) {
    // With a 20 ms step, all 61 countdown steps pass in about 1.2 s.
    AddNewViewController::setCountdownStepSecondsForTest(0.02);
    // A plain receiver on the module's listen port records datagrams but never answers, so the
    // attempt can only time out.
    ModulePort module(provisioning::kModuleListenPort);
    ASSERT_TRUE(module.bound());
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    QTest::keyClicks(screen->textPSW(), "secret12");
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
    ASSERT_TRUE(module.waitForCount(1)) << "the attempt broadcasts";

    // Each distinct visible label text is recorded until the time-out overlay appears, so the last
    // entry is the last count the user saw.
    std::vector<QString> shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString text = screen->timelabel()->text();
            if (screen->timelabel()->isVisible() && (shown.empty() || shown.back() != text)) {
                shown.push_back(text);
            }
            return BusyOverlay::overlayOn(screen) != nullptr;
        },
        kWaitMs));
    // The count ends at 61 and the overlay reports the time-out without a spinner. Input and the
    // button text come back, while the rings stay.
    EXPECT_EQ(shown.back(), QStringLiteral("61 s"));
    EXPECT_EQ(screen->timeoutCount(), 61);
    BusyOverlay* overlay = BusyOverlay::overlayOn(screen);
    EXPECT_EQ(overlay->text(), QString::fromUtf8("添加设备超时"));
    EXPECT_FALSE(overlay->hasSpinner());
    EXPECT_EQ(screen->btnConnect()->text(), QString::fromUtf8("连 接"));
    EXPECT_TRUE(screen->isUserInteractionEnabled());
    EXPECT_FALSE(screen->timelabel()->isVisible());
    EXPECT_NE(screen->rings(), nullptr) << "the rings stay";

    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !AddNewViewController::sharedTransmitter().isRunning(); }, 1000));
    // The arrival count is taken only once the transmitter has stopped, and it must be unchanged
    // 300 ms later.
    const std::size_t sent = module.arrivals().size();
    QTest::qWait(300);
    EXPECT_EQ(module.arrivals().size(), sent) << "nothing reaches 6001 after the time-out";
    QPointer<BusyOverlay> text(overlay);
    // The overlay removes itself, which the QPointer going null within 3 s confirms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text.isNull(); }, 3000)) << "gone after 2 s";
}

TEST_F(OneKey, ARestartAfterTheTimeOutSendsOnlyTheNewPassword) {
    // A 10 ms step makes the first attempt time out quickly. The step is set back to 1 s before
    // the restart so the second attempt is still running through the 1.5 s wait.
    AddNewViewController::setCountdownStepSecondsForTest(0.01);
    ModuleSimulator module(oneKeyModule({"--provision-fault", "no-ack"}));
    ASSERT_TRUE(module.started());
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    QTest::keyClicks(screen->textPSW(), "oldpass1");
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
    ASSERT_TRUE(module.waitFor("password \"oldpass1\""));
    // Input comes back at the time-out, so waiting for it means the first attempt has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isUserInteractionEnabled(); }, kWaitMs));

    // Selecting everything first makes the typed text replace the old password.
    screen->textPSW()->selectAll();
    QTest::keyClicks(screen->textPSW(), "newpass2");
    AddNewViewController::setCountdownStepSecondsForTest(1.0);
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
    ASSERT_TRUE(module.waitFor("password \"newpass2\"")) << "the new attempt got port 5001";
    // The module logs each block that differs from the one before: an old attempt that
    // came back would show up as the old password again.
    QTest::qWait(1500);
    const std::string log = module.log();
    EXPECT_EQ(module.count("password \"oldpass1\""), 1) << log;
    EXPECT_EQ(module.count("password \"newpass2\""), 1) << log;
    // The old password's only entry comes before the new one's, so nothing from the old attempt
    // followed the restart.
    EXPECT_LT(log.find("oldpass1"), log.find("newpass2"));
}

TEST_F(OneKey, AnAnswerAfterTheUserLeftStoresTheMacOnlyAndPopsNothing) {
    // The late-ack fault makes the module answer only after the user has already left the screen.
    ModuleSimulator module(oneKeyModule({"--provision-fault", "late-ack:1500"}));
    ASSERT_TRUE(module.started());
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    QPointer<AddNewViewController> watch(screen);
    QTest::keyClicks(screen->textPSW(), "secret12");
    QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
    ASSERT_TRUE(module.waitFor("one-key set-up from"));
    // Back is tapped while the attempt runs, and the screen is deleted before the answer arrives.
    tapBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, kWaitMs));
    // Another screen on top when the answer comes.
    ASSERT_NE(openSoftAp(), nullptr);

    // The MAC is still stored by the running attempt even though its screen is gone.
    ASSERT_TRUE(QTest::qWaitFor([] { return stored(ControlDataObject::kModuleMacKey).has_value(); },
                                kWaitMs));
    EXPECT_EQ(stored(ControlDataObject::kModuleMacKey), kModuleMac);
    QTest::qWait(300);
    // Neither an alert nor a pop follows, and the soft-AP screen stays on top at depth 2.
    EXPECT_TRUE(alerts_.empty()) << "no screen is left to say it";
    EXPECT_EQ(stack_->depth(), 2) << "the other screen stays";
    EXPECT_NE(top<APViewController>(), nullptr);
}

TEST_F(OneKey, TextsTheModuleCannotReadAreRefusedWithAMessageAndNothingStarts) {
    struct Case {
        const char* ssid;
        QString password;
        const char* message;
    };
    // kHomeNet's 7 bytes plus 108 make 115, one more than the 114 a block allows.
    const Case cases[] = {
        {kHomeNet, QString::fromUtf8("密码12345"), provisioning::kNotAsciiText},
        {"Café", QStringLiteral("secret12"), provisioning::kNotAsciiText},
        {kHomeNet, QString(108, QLatin1Char('x')), provisioning::kTooLongText}, // 7 + 108
    };
    for (const Case& c : cases) {
        // Each case sets its own SSID and clears the alerts before it opens a fresh screen.
        setSsid(c.ssid);
        alerts_.clear();
        AddNewViewController* screen = openOneKey();
        ASSERT_NE(screen, nullptr);
        screen->textPSW()->setText(c.password);
        QTest::mouseClick(screen->btnConnect(), Qt::LeftButton);
        // Exactly one alert appears, and the screen is left as it was: no transmitter running,
        // input enabled, the starting button text and no rings.
        ASSERT_EQ(alerts_.size(), 1u) << c.ssid;
        EXPECT_EQ(alerts_[0].message, QString::fromUtf8(c.message));
        EXPECT_FALSE(AddNewViewController::sharedTransmitter().isRunning());
        EXPECT_TRUE(screen->isUserInteractionEnabled());
        EXPECT_EQ(screen->btnConnect()->text(), QString::fromUtf8("开始配置"));
        EXPECT_EQ(screen->rings(), nullptr);
        // Going back before the next case starts each case from stack depth 1.
        tapBack();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack_->depth() == 1; }, kWaitMs));
    }
}

TEST_F(OneKey, EachAppearanceListensOnAFreshEndpointThatClosesWhenTheScreenGoes) {
    // A second tab lets the screen disappear and reappear without being popped.
    window_.addTab(new Screen(QStringLiteral("other")), QStringLiteral("other"));
    AddNewViewController* screen = openOneKey();
    ASSERT_NE(screen, nullptr);
    // The endpoint is kept by pointer so it can be checked after the screen disappears: switching
    // tabs closes the one on port 6000.
    UdpEndpoint* first = screen->udpSocket();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->localPort(), 6000);
    window_.setCurrentTab(1);
    EXPECT_TRUE(first->isClosed());
    window_.setCurrentTab(0);
    // On reappearing, the screen holds an open endpoint on port 6000 again.
    ASSERT_NE(screen->udpSocket(), nullptr);
    EXPECT_FALSE(screen->udpSocket()->isClosed());
    EXPECT_EQ(screen->udpSocket()->localPort(), 6000);
}

} // namespace
} // namespace provtest
