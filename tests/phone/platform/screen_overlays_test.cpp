// What a screen puts over its view while a set-up runs: the busy overlay (spinner, and a
// text that goes by itself), the progress rings, and the switch that keeps taps and keys
// from the view while the navigation bar stays usable.
#include "phone/platform/busy_overlay.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/progress_rings.h"
#include "phone/platform/screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Upper bound for every polled wait; qWaitFor returns as soon as its condition holds, so passing
// runs do not wait this long.
constexpr int kWaitMs = 3000;

// Each test gets a two-deep stack: the root screen given to the constructor, with the top screen
// pushed over it, which the back-button test pops to depth 1.
class ScreenOverlaysTest : public ::testing::Test {
protected:
    ScreenOverlaysTest() : stack(new Screen(QStringLiteral("root"))) {
        stack.resize(375, 600);
        screen = new Screen(QStringLiteral("top"));
        stack.push(screen);
        stack.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&stack));
    }
    NavigationStack stack;
    Screen* screen = nullptr;
};

TEST_F(ScreenOverlaysTest, SpinnerCoversTheViewTurnsOnlyWhileShownAndIsRemoved) {
    BusyOverlay* spinner = BusyOverlay::showSpinner(screen);
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->hasSpinner());
    // The overlay fills the screen's own rect, so it covers the whole view rather than a part of
    // it.
    EXPECT_EQ(spinner->geometry(), screen->rect());
    EXPECT_TRUE(spinner->isSpinning());
    screen->resize(300, 400);
    EXPECT_EQ(spinner->geometry(), screen->rect()) << "follows the view";

    screen->hide();
    EXPECT_FALSE(spinner->isSpinning()) << "no work while nobody sees it";
    screen->show();
    EXPECT_TRUE(spinner->isSpinning());

    // removeFrom detaches the overlay at once, as overlayOn shows, but destruction may come later,
    // so the QPointer is polled while qWaitFor runs the event loop.
    QPointer<BusyOverlay> watch(spinner);
    BusyOverlay::removeFrom(screen);
    EXPECT_EQ(BusyOverlay::overlayOn(screen), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, kWaitMs));
    BusyOverlay::removeFrom(screen); // nothing there: nothing happens
}

TEST_F(ScreenOverlaysTest, TextWithoutSpinnerGoesAwayByItselfAfterItsTime) {
    QElapsedTimer clock;
    clock.start();
    // A QPointer is used because the text overlay deletes itself; the last argument is its time in
    // seconds, as the 450 ms bound below shows.
    QPointer<BusyOverlay> text = BusyOverlay::showText(screen, QStringLiteral("添加设备超时"), 0.5);
    ASSERT_FALSE(text.isNull());
    EXPECT_FALSE(text->hasSpinner());
    EXPECT_EQ(text->text(), QStringLiteral("添加设备超时"));
    EXPECT_EQ(BusyOverlay::overlayOn(screen), text.data());
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.isNull(); }, kWaitMs));
    EXPECT_GE(clock.elapsed(), 450); // coarse timers may fire 5% early
}

TEST_F(ScreenOverlaysTest, RingsSitWhereAskedGrowClockwiseFromTheTopAndStopWhenFullOrHidden) {
    // A plain white, auto-filled background gives the grab a known colour to compare the clear
    // centre against.
    screen->setStyleSheet(QStringLiteral("background: white"));
    screen->setAutoFillBackground(true);
    // Centre height 380 and radius 90 match the pixel checks below; the last argument sets how
    // fast the ring fills, since 400 fills within kWaitMs while 60000 is still growing later.
    auto* rings = new ProgressRings(screen, {380, 90, 30}, 400);
    EXPECT_TRUE(rings->isAnimating());
    EXPECT_LT(rings->fraction(), 0.5);
    // Transparent for mouse events, so taps fall through the rings to the view beneath.
    EXPECT_TRUE(rings->testAttribute(Qt::WA_TransparentForMouseEvents));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !rings->isAnimating(); }, kWaitMs))
        << "a full ring stops stepping";
    EXPECT_DOUBLE_EQ(rings->fraction(), 1.0);

    // Drawn: the ring's middle line at 90 points around (width/2, 380) is green at the
    // top once full; the centre stays clear.
    const QImage shot = screen->grab().toImage();
    const int cx = screen->width() / 2;
    const QColor top = shot.pixelColor(cx, 380 - 90);
    EXPECT_GT(top.green(), top.red() + 50) << "green at the top";
    const QColor centre = shot.pixelColor(cx, 380);
    EXPECT_EQ(centre, QColor(Qt::white));

    auto* growing = new ProgressRings(screen, {380, 90, 30}, 60000);
    screen->hide();
    EXPECT_FALSE(growing->isAnimating()) << "stops with the screen";
    screen->show();
    EXPECT_TRUE(growing->isAnimating());
}

TEST_F(ScreenOverlaysTest, InteractionOffKeepsTapsAndKeysFromTheViewButNotTheBar) {
    auto* field = new QLineEdit(screen);
    field->setGeometry(10, 10, 200, 30);
    auto* button = new QPushButton(QStringLiteral("go"), screen);
    button->setGeometry(10, 60, 200, 40);
    field->show();
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    field->setFocus();

    // Blocks the view's taps and keys without disabling its children, so nothing greys out.
    screen->setUserInteractionEnabled(false);
    EXPECT_FALSE(screen->isUserInteractionEnabled());
    EXPECT_TRUE(button->isEnabled()) << "looks as before";
    // Point (20, 70) lies inside the button's geometry, 10 to 210 across and 60 to 100 down, so
    // childAt returns the button itself.
    QTest::mouseClick(screen->childAt(20, 70), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    // A Tab and then another key check that moving focus does not let keys through either.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("d"));
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(field->text().isEmpty());

    // The bar's back button still works.
    auto* back = stack.findChild<QToolButton*>(QStringLiteral("navigationBack"));
    // The back button lives in the stack's bar, outside the screen, which is why the block does
    // not reach it.
    ASSERT_NE(back, nullptr);

    screen->setUserInteractionEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    screen->setUserInteractionEnabled(false);
    QTest::mouseClick(back, Qt::LeftButton);
    // Popping the top screen leaves only the root; qWaitFor gives the pop time to finish from the
    // event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stack.depth() == 1; }, kWaitMs));
}

} // namespace
