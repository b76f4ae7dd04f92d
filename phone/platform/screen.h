// The base of every screen of the phone app (the pad, the settings menu and its screens,
// the provisioning screens): a widget with the phone platform's appearance callbacks.
// A subclass overrides the callbacks it needs; the navigation stack and the phone window
// call them, never the screen itself:
//
//   viewDidLoad        once, before the screen first comes on screen
//   viewWillAppear     each time, before it comes on screen (its stack's top in the tab
//                      that is shown)
//   viewDidAppear      once it is on screen
//   viewWillDisappear  before another tab or a pushed screen covers it, or it is popped
//   viewDidDisappear   once it is off screen
//
// The callbacks always come in that cycle: no "did" without its "will", no second
// "appear" without a "disappear" between them. Sending the app to the background does
// not make a screen disappear, as on the phone; the app delegate hears of that instead
// (app_lifecycle_delegate.h).
//
// What the phone's interface description gives a screen lives here too: the segues it
// starts (an identifier and the screen it opens, pushed on the screen's own stack) and
// the button at the right of the navigation bar while the screen is on top.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class NavigationStack;
class QAbstractButton;

class Screen : public QWidget {
    Q_OBJECT
public:
    explicit Screen(const QString& title = {}, QWidget* parent = nullptr);
    ~Screen() override;

    // Shown in the navigation bar above the screen.
    QString title() const { return title_; }
    void setTitle(const QString& title);

    bool isViewLoaded() const { return loaded_; }
    // Between viewDidAppear and viewWillDisappear.
    bool isOnScreen() const { return appearance_ == Appearance::On; }

    // The stack that holds this screen, or nullptr while it is in none.
    NavigationStack* navigationStack() const { return stack_; }

    // Makes the screen for a segue; the stack that shows it owns it.
    using ScreenFactory = std::function<Screen*()>;
    // A later segue with the same identifier replaces the earlier one.
    void addSegue(const std::string& identifier, ScreenFactory make);
    // Creates the segue's screen and pushes it on this screen's stack. False, with a log
    // line, for an unknown identifier or while the screen is in no stack.
    bool performSegueWithIdentifier(const std::string& identifier);

    // Off: taps and keys no longer reach the screen's view (its look does not change, as
    // on the phone); the navigation bar above it stays usable. On again by default.
    void setUserInteractionEnabled(bool enabled);
    bool isUserInteractionEnabled() const { return interactionShield_ == nullptr; }

    // Shown at the right of the navigation bar while this screen is the stack's top; the
    // screen owns it. nullptr removes it.
    void setRightBarButton(QAbstractButton* button);
    QAbstractButton* rightBarButton() const;

signals:
    void titleChanged(const QString& title);
    void rightBarButtonChanged();

protected:
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

private:
    friend class NavigationStack;
    enum class Appearance { Off, Appearing, On, Disappearing };

    // The two halves of a transition: the "will" callback, then (once the widget is shown
    // or hidden) the "did" one. Calls that do not fit the cycle are ignored.
    void beginAppearance(bool appearing);
    void endAppearance();

    QString title_;
    std::map<std::string, ScreenFactory> segues_;
    QPointer<QAbstractButton> rightBarButton_;
    QWidget* interactionShield_ = nullptr;
    bool loaded_ = false;
    Appearance appearance_ = Appearance::Off;
    NavigationStack* stack_ = nullptr;
};
