// A stack of screens with a navigation bar (back button and title) above the top one: the
// phone platform's navigation stack. Each tab of the phone window holds one. A push covers
// the top screen with a new one; a pop (or the back button) returns to the one below.
// While the stack's tab is shown, push and pop run the appearance callbacks: first the
// leaving screen's willDisappear and didDisappear, then the arriving screen's willAppear
// and didAppear, so that a screen releases what it holds (the pad's UDP port) before the
// next one takes it. While the tab is not shown they only rearrange the stack. The bar
// shows the top screen's right button (Screen::setRightBarButton) at its right end.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;
class Screen;

class NavigationStack : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `root`, which stays at the bottom for good.
    explicit NavigationStack(Screen* root, QWidget* parent = nullptr);
    ~NavigationStack() override;

    // Takes ownership of `screen` and shows it on top. A null screen or one already in a
    // stack is refused (false).
    bool push(Screen* screen);
    // Removes the top screen and destroys it once the current event is handled; false
    // (nothing happens) when only the root is left.
    bool pop();

    Screen* topScreen() const { return screens_.back(); }
    Screen* rootScreen() const { return screens_.front(); }
    int depth() const { return static_cast<int>(screens_.size()); }

    // The pad hides the bar; the settings screens show it.
    void setNavigationBarHidden(bool hidden);
    bool isNavigationBarHidden() const;

    // True while this stack's tab is the one shown in a window that has been shown.
    bool isOnScreen() const { return onScreen_; }

private:
    friend class PhoneWindow;
    // Driven by the phone window when the stack's tab is shown or left.
    void beginAppearance(bool appearing);
    void endAppearance();

    void updateBar();
    void connectScreen(Screen* screen);

    std::vector<Screen*> screens_;
    bool onScreen_ = false;
    QWidget* bar_ = nullptr;
    QToolButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* rightSlot_ = nullptr;
    QHBoxLayout* rightLayout_ = nullptr;
    // The button in the slot and the screen it goes back to when another top comes.
    QPointer<QAbstractButton> shownRight_;
    QPointer<Screen> shownRightOwner_;
    QStackedWidget* pages_ = nullptr;
};
