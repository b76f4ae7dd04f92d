// The alert the screens show the user: a title, a message and one button with the text
// the caller gives, as on the phone (the toolkit's own "OK" is not what the user is
// meant to read). It does not block: the call returns at once and the alert stays up
// until the user presses its button. Tests install a hook that records the alerts
// instead of opening windows. GUI thread only.
#pragma once

#include <QString>

#include <functional>

void showAlert(const QString& title, const QString& message, const QString& button);

using AlertHook =
    std::function<void(const QString& title, const QString& message, const QString& button)>;

// Replaces the way alerts are shown; an empty hook restores the real alert. Returns the
// hook that was installed before, so a test can put it back.
AlertHook setAlertHook(AlertHook hook);
