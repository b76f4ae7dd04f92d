// What the app delegate hears of the app going to the background and coming back. On
// this platform the phone window decides (phone_window.h): minimised or hidden is the
// background, shown again is the foreground. Called on the GUI thread, once per change:
// a window that is both minimised and hidden enters the background once.
#pragma once

class AppLifecycleDelegate {
public:
    virtual ~AppLifecycleDelegate() = default;

    virtual void applicationDidEnterBackground() = 0;
    virtual void applicationWillEnterForeground() = 0;

protected:
    AppLifecycleDelegate() = default;
    AppLifecycleDelegate(const AppLifecycleDelegate&) = default;
    AppLifecycleDelegate& operator=(const AppLifecycleDelegate&) = default;
};
