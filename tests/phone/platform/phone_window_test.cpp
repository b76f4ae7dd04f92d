// The phone window: which screen hears what, in which order, as tabs are switched and
// screens pushed and popped; the background and foreground of the app; the font and the
// app's icon.
#include "phone/platform/phone_window.h"

#include "phone/platform/app_lifecycle_delegate.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/phone_font.h"
#include "phone/platform/screen.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Logs each callback with whether the screen was visible at that moment: a screen must
// not be seen before its willAppear nor stay in view after its didDisappear.
class RecordingScreen : public Screen {
public:
    // The name also becomes the Screen's title, which tests read back through title().
    RecordingScreen(const std::string& name, Log& log)
        : Screen(QString::fromStdString(name)), name_(name), log_(log) {}

protected:
    void viewDidLoad() override { log_.push_back(name_ + ":load"); }
    void viewWillAppear() override { record("willAppear"); }
    void viewDidAppear() override { record("didAppear"); }
    void viewWillDisappear() override { record("willDisappear"); }
    void viewDidDisappear() override { record("didDisappear"); }

private:
    // Appends "+" if the screen is visible at that moment and "-" if it is not. So "willAppear-"
    // followed by "didAppear+" shows the screen came into view between the two calls. viewDidLoad
    // is logged with no visibility mark.
    void record(const char* what) {
        log_.push_back(name_ + ":" + what + (isVisible() ? "+" : "-"));
    }
    std::string name_;
    Log& log_;
};

// Records only the two app-state transitions, so each case can check that exactly one arrived.
class RecordingDelegate : public AppLifecycleDelegate {
public:
    void applicationDidEnterBackground() override { log.push_back("background"); }
    void applicationWillEnterForeground() override { log.push_back("foreground"); }
    Log log;
};

class PhoneWindowTest : public ::testing::Test {
protected:
    // Three tabs in order pad, settings and chooser, all logging into the same log.
    PhoneWindowTest() {
        window.addTab(new RecordingScreen("pad", log), QStringLiteral("控制"));
        window.addTab(new RecordingScreen("settings", log), QStringLiteral("设置"));
        window.addTab(new RecordingScreen("chooser", log), QStringLiteral("配网"));
    }
    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Returns the log and empties it, so each expectation sees only the callbacks made since the
    // previous take.
    Log take() { return std::exchange(log, {}); }

    Log log;
    // Declared after log, so the window is destroyed first and any screen callback during teardown
    // still writes into a live log.
    PhoneWindow window;
};

TEST_F(PhoneWindowTest, IsPhoneSizedWithTabsAtTheBottom) {
    showWindow();
    EXPECT_EQ(window.size(), QSize(375, 667));
    EXPECT_EQ(window.tabCount(), 3);
    // The top of the tab bar is at or below 587, which places the whole bar within the bottom 80
    // pixels of the 667-pixel window.
    EXPECT_GE(window.tabBar()->geometry().top(), 667 - 80);
}

TEST_F(PhoneWindowTest, CarriesTheAppIconForTheTitleBar) {
    // The window's own icon, not the application's (none is set here): drawn and found.
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
}

TEST_F(PhoneWindowTest, FirstShowLoadsAndShowsOnlyTheFirstTab) {
    EXPECT_TRUE(log.empty()) << "nothing is on screen before the window is";
    showWindow();
    // Only the first tab's screen is loaded; the other screens get no callbacks until their tab is
    // selected.
    EXPECT_EQ(take(), (Log{"pad:load", "pad:willAppear-", "pad:didAppear+"}));
    EXPECT_EQ(window.visibleScreen()->title(), QStringLiteral("pad"));
}

TEST_F(PhoneWindowTest, TabSwitchTakesTheOldScreenOffBeforeTheNewOneComesOn) {
    showWindow();
    take();
    window.setCurrentTab(1);
    // The old screen's disappear pair comes before anything happens to the new screen, and
    // settings is loaded on its first selection only.
    EXPECT_EQ(take(), (Log{"pad:willDisappear+", "pad:didDisappear-", "settings:load",
                           "settings:willAppear-", "settings:didAppear+"}));
    // A tap on the bar does the same; a screen is loaded only once.
    QTest::mouseClick(window.tabBar(), Qt::LeftButton, {}, window.tabBar()->tabRect(0).center());
    EXPECT_EQ(window.currentTab(), 0);
    EXPECT_EQ(take(), (Log{"settings:willDisappear+", "settings:didDisappear-", "pad:willAppear-",
                           "pad:didAppear+"}));
    window.setCurrentTab(0); // already shown
    window.setCurrentTab(7); // no such tab
    // Selecting the current tab or an index with no tab produces no callbacks.
    EXPECT_TRUE(take().empty());
}

TEST_F(PhoneWindowTest, TabChosenBeforeTheWindowIsShownAppearsWithIt) {
    // Choosing tab 2 before the window is shown logs nothing; the show then loads and shows only
    // chooser.
    window.setCurrentTab(2);
    EXPECT_TRUE(log.empty());
    showWindow();
    EXPECT_EQ(take(), (Log{"chooser:load", "chooser:willAppear-", "chooser:didAppear+"}));
}

TEST_F(PhoneWindowTest, PushAndPopInTheShownTab) {
    showWindow();
    take();
    NavigationStack* stack = window.navigationStack(0);
    // With only the root screen in the stack, pop refuses and returns false.
    ASSERT_FALSE(stack->pop()) << "the root stays";
    auto* detail = new RecordingScreen("detail", log);
    QPointer<Screen> watch(detail);
    // The push takes pad off screen first, then loads and shows detail; visibleScreen follows the
    // top of the stack.
    ASSERT_TRUE(stack->push(detail));
    EXPECT_EQ(take(), (Log{"pad:willDisappear+", "pad:didDisappear-", "detail:load",
                           "detail:willAppear-", "detail:didAppear+"}));
    EXPECT_EQ(window.visibleScreen(), detail);
    EXPECT_EQ(detail->navigationStack(), stack);
    EXPECT_FALSE(stack->push(detail)) << "a screen in a stack cannot be pushed again";

    ASSERT_TRUE(stack->pop());
    EXPECT_EQ(take(), (Log{"detail:willDisappear+", "detail:didDisappear-", "pad:willAppear-",
                           "pad:didAppear+"}));
    // The popped screen may be deleted later, so the QPointer is waited on rather than checked at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 2000)) << "popped screen leaks";
}

TEST_F(PhoneWindowTest, PushInAHiddenTabShowsTheNewTopWhenTheTabIsShown) {
    showWindow();
    take();
    // The stack's tab is not shown, so the push produces no callbacks.
    window.navigationStack(1)->push(new RecordingScreen("server", log));
    EXPECT_TRUE(take().empty());
    window.setCurrentTab(1);
    EXPECT_EQ(take(), (Log{"pad:willDisappear+", "pad:didDisappear-", "server:load",
                           "server:willAppear-", "server:didAppear+"}))
        << "the root under it was never shown, so it is not loaded";
}

// Every way of leaving and coming back; the screens hear nothing of it.
TEST_F(PhoneWindowTest, MinimisedOrHiddenIsBackgroundShownAgainIsForeground) {
    // Each case pairs one way of leaving with the matching way of coming back.
    struct Case {
        const char* name;
        std::function<void(PhoneWindow&)> leave;
        std::function<void(PhoneWindow&)> back;
    };
    const Case cases[] = {
        {"minimise", [](PhoneWindow& w) { w.showMinimized(); },
         [](PhoneWindow& w) { w.showNormal(); }},
        {"hide", [](PhoneWindow& w) { w.hide(); }, [](PhoneWindow& w) { w.show(); }},
        {"minimise then hide",
         [](PhoneWindow& w) {
             w.showMinimized();
             w.hide();
         },
         [](PhoneWindow& w) { w.showNormal(); }},
    };
    RecordingDelegate app;
    window.setAppLifecycleDelegate(&app);
    showWindow();
    EXPECT_TRUE(app.log.empty()) << "launch is not a return to the foreground";
    take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave(window);
        // The short wait lets the window-state events arrive before isInBackground and the
        // delegate log are checked.
        QTest::qWait(20);
        EXPECT_TRUE(window.isInBackground());
        EXPECT_EQ(std::exchange(app.log, {}), (Log{"background"}));
        c.back(window);
        QTest::qWait(20);
        EXPECT_FALSE(window.isInBackground());
        EXPECT_EQ(std::exchange(app.log, {}), (Log{"foreground"}));
    }
    // The screens' log stays empty through every case, so background and foreground changes never
    // reach the screens.
    EXPECT_TRUE(take().empty());
    // app is a local that dies before the fixture's window does, so the window must stop pointing
    // at it first.
    window.setAppLifecycleDelegate(nullptr);
}

TEST_F(PhoneWindowTest, UsesAFontThatHasChineseGlyphs) {
    // Skips rather than fails when the font family is not installed on the machine.
    if (!QFontDatabase::families().contains(phoneFontFamily())) {
        GTEST_SKIP() << "fonts-wqy-microhei is not installed";
    }
    showWindow();
    EXPECT_EQ(window.font().family(), phoneFontFamily());
    const QFontMetrics metrics(window.visibleScreen()->font());
    // inFontUcs4 checks that each code point has a glyph in the visible screen's font; on failure,
    // the code point is printed as a number.
    for (char32_t c : {U'开', U'启', U'关', U'闭', U'远', U'程'}) {
        EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<unsigned>(c);
    }
}

} // namespace
