// The alert the screens show the user: a title, a message and buttons with the texts the
// caller gives, as on the phone (the toolkit's own "OK" is not what the user is meant to
// read), each with the work its press does (the alert's delegate on the phone). It does
// not block: the call returns at once and the alert stays up until the user presses a
// button, which closes it and then runs that button's work. Tests install a hook that
// records the alerts instead of opening windows, and press a button by running its work.
// GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <vector>

struct AlertButton {
    QString text;
    std::function<void()> pressed; // may be empty: the button only closes the alert
};

void showAlert(const QString& title, const QString& message, std::vector<AlertButton> buttons);
// One button that only closes the alert.
void showAlert(const QString& title, const QString& message, const QString& button);

using AlertHook =
    std::function<void(const QString& title, const QString& message, const QString& button)>;
using AlertButtonsHook = std::function<void(const QString& title, const QString& message,
                                            const std::vector<AlertButton>& buttons)>;

// Replaces the way alerts are shown; an empty hook restores the real alert. Returns the
// hook that was installed before, so a test can put it back. A buttons hook, when set,
// hears every alert; otherwise a plain hook hears each alert with its first button's text.
AlertHook setAlertHook(AlertHook hook);
AlertButtonsHook setAlertButtonsHook(AlertButtonsHook hook);
