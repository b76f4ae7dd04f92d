// The phone app's one window, phone-sized (375 x 667 points): a navigation stack per tab
// and a tab bar at the bottom that switches between the app's top-level screens (the pad,
// the settings menu, the provisioning chooser).
//
// Appearance: when the window is first shown, the shown tab's top screen appears; a tab
// switch makes the old tab's top screen disappear (willDisappear, didDisappear) before
// the new one appears (willAppear, didAppear), so the pad leaves the screen, and closes
// its endpoint, before another top-level screen arrives.
//
// App lifecycle: minimised or hidden is the background, shown again (restored or
// re-shown) is the foreground; the app delegate is told once per change. The screens keep
// their state through it, as on the phone.
//
// The window uses the phone font (phone_font.h) when the machine has it. GUI thread only.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <vector>

class AppLifecycleDelegate;
class NavigationStack;
class QStackedWidget;
class QTabBar;
class Screen;

class PhoneWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kScreenSize{375, 667};

    explicit PhoneWindow(QWidget* parent = nullptr);
    ~PhoneWindow() override;

    // Adds a tab whose stack starts with `root` (owned from now on); the first tab added is
    // the one shown. Returns the tab's stack.
    NavigationStack* addTab(Screen* root, const QString& title, const QPixmap& icon = {});

    int tabCount() const { return static_cast<int>(stacks_.size()); }
    int currentTab() const { return current_; }
    // Shows tab `index`, as a tap on it does; out of range is ignored.
    void setCurrentTab(int index);
    NavigationStack* navigationStack(int index) const;
    // The top screen of the shown tab, or nullptr without tabs.
    Screen* visibleScreen() const;
    QTabBar* tabBar() const { return tabBar_; }

    // Not owned; nullptr to stop. Must outlive the window or be unset first.
    void setAppLifecycleDelegate(AppLifecycleDelegate* delegate) { delegate_ = delegate; }
    bool isInBackground() const { return inBackground_; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void switchToTab(int index);
    void enterBackground();
    void enterForeground();

    QStackedWidget* pages_ = nullptr;
    QTabBar* tabBar_ = nullptr;
    std::vector<NavigationStack*> stacks_;
    int current_ = -1;
    bool everShown_ = false;
    bool inBackground_ = false;
    AppLifecycleDelegate* delegate_ = nullptr;
};
