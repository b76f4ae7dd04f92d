// The alert: the hook tests use to record it, and that the real one does not block.
#include "phone/platform/alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Shown {
    QString title, message, button;
};

// setAlertHook returns the hook it replaces, so hooks stack: handing that value back restores the
// previous one. Traced here, the recorder takes the first alert, the counter takes "a",
// setAlertHook(outer) puts the recorder back for "c", and setAlertHook(before) restores whatever
// was set before the test. That leaves inner at 1 and two recorded alerts.
TEST(AlertTest, HookRecordsInsteadOfShowingAndCanBeStacked) {
    std::vector<Shown> recorded;
    const AlertHook before =
        setAlertHook([&](const QString& title, const QString& message, const QString& button) {
            // Each call records its three arguments in order, so the checks below can compare them
            // field by field.
            recorded.push_back({title, message, button});
        });
    showAlert(QStringLiteral("提示"), QStringLiteral("设备还没连接!"), QStringLiteral("确定"));

    int inner = 0;
    const AlertHook outer =
        setAlertHook([&](const QString&, const QString&, const QString&) { ++inner; });
    showAlert(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("ok"));
    setAlertHook(outer); // the recorder is back
    showAlert(QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("取消"));
    // The recorder captures this test's local vector, so it must be removed before the vector goes
    // out of scope.
    setAlertHook(before);

    EXPECT_EQ(inner, 1);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].title, QStringLiteral("提示"));
    EXPECT_EQ(recorded[0].message, QStringLiteral("设备还没连接!"));
    EXPECT_EQ(recorded[0].button, QStringLiteral("确定"));
    EXPECT_EQ(recorded[1].title, QStringLiteral("c"));
    EXPECT_EQ(recorded[1].button, QStringLiteral("取消"));
}

// Returns the first visible QMessageBox among the application's windows, or nullptr if there is
// none. A dialog with a parent is still a window, so a box opened over the phone window is found
// here as well.
QMessageBox* visibleAlert() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

TEST(AlertTest, RealAlertShowsTheGivenButtonOpensWithoutBlockingAndGoesAwayWhenClosed) {
    // An empty hook makes showAlert open the real message box instead of handing the alert to a
    // hook.
    setAlertHook({});
    // Lower case on purpose: the toolkit's standard button would read "OK".
    showAlert(QStringLiteral("标题"), QStringLiteral("消息"), QStringLiteral("ok"));
    // Reaching this line at all means the call did not wait for the user.
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleAlert() != nullptr; }, 2000));
    // Cannot be null here, because the wait above only succeeds once a visible box exists.
    QMessageBox* box = visibleAlert();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("标题"));
    EXPECT_EQ(box->text(), QStringLiteral("消息"));
    const QList<QAbstractButton*> buttons = box->buttons();
    // Exactly one button, labelled with the caller's text, shows that the box does not add its own
    // standard buttons.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("ok"));
    // QPointer becomes null when the box is deleted, so the wait after the click only passes if
    // closing the alert also destroys it.
    QPointer<QMessageBox> watch(box);
    buttons[0]->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 2000)) << "closed alerts leak";
}

// First, a buttons hook receives each button with its work, and calling that work runs it
// directly. Then, with the real box, clicking one button runs only that button's work, and only
// after the box is no longer visible.
TEST(AlertTest, EachButtonRunsItsOwnWorkAfterTheAlertClosedAndTheHookSeesThemAll) {
    std::vector<QString> pressed;
    std::vector<AlertButton> hooked;
    const AlertButtonsHook before =
        setAlertButtonsHook([&](const QString&, const QString&,
                                const std::vector<AlertButton>& buttons) { hooked = buttons; });
    // A plain hook set meanwhile does not take the alert from the buttons hook.
    const AlertHook plain = setAlertHook([](const QString&, const QString&, const QString&) {
        // Fails the test if showAlert reaches the plain hook while a buttons hook is set.
        ADD_FAILURE() << "the buttons hook hears it";
    });
    showAlert({}, QStringLiteral("添加设备成功"),
              {{QStringLiteral("ok"), [&] { pressed.push_back(QStringLiteral("ok")); }}});
    // Restores in the reverse order of setting, so each hook returns to what it was before the
    // test.
    setAlertHook(plain);
    setAlertButtonsHook(before);
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0].text, QStringLiteral("ok"));
    // hooked holds copies of the buttons, and calling a copy's pressed runs the lambda given to
    // showAlert.
    hooked[0].pressed();
    EXPECT_EQ(pressed, std::vector<QString>{QStringLiteral("ok")});

    pressed.clear();
    setAlertHook({});
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    showAlert({}, QStringLiteral("m"),
              {{QStringLiteral(" 取消"), [&] { pressed.push_back(QStringLiteral("c")); }},
               {QStringLiteral(" 确定"), [&] {
                    EXPECT_EQ(visibleAlert(), nullptr) << "runs once the alert is gone";
                    pressed.push_back(QStringLiteral("d"));
                }}});
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleAlert() != nullptr; }, 2000));
    const QList<QAbstractButton*> buttons = visibleAlert()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    // The box's button order is not fixed, so the confirm button is found by its text and the
    // other one is used otherwise.
    QAbstractButton* confirm =
        buttons[0]->text() == QStringLiteral(" 确定") ? buttons[0] : buttons[1];
    confirm->click();
    // The work runs some time after the click, so the test waits for it; a result of only "d"
    // shows the cancel work never ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pressed.empty(); }, 2000));
    EXPECT_EQ(pressed, std::vector<QString>{QStringLiteral("d")});
}

// The store alerts at launch, before the app's window is shown: the alert must open over
// that window once it is on screen, not beneath it.
TEST(AlertTest, AnAlertRaisedBeforeTheWindowIsShownOpensOverIt) {
    // The alert is raised while no window exists yet, and the window is shown only afterwards.
    setAlertHook({});
    showAlert(QStringLiteral("error"), QStringLiteral("error in systemInfoDb open"),
              QStringLiteral("ok"));
    QWidget window;
    window.resize(375, 667);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleAlert() != nullptr; }, 2000));
    QMessageBox* box = visibleAlert();
    // Once shown, the window becomes the parent of the box that was raised earlier.
    EXPECT_EQ(box->parentWidget(), &window);
    QPointer<QMessageBox> watch(box);
    box->buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 2000));
}

} // namespace
