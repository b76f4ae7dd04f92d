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
// (app_lifecycle_delegate.h). GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class NavigationStack;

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

signals:
    void titleChanged(const QString& title);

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
    bool loaded_ = false;
    Appearance appearance_ = Appearance::Off;
    NavigationStack* stack_ = nullptr;
};
