// A screen that shows only its title in the middle: stands in for a top-level screen
// (the settings menu, the provisioning chooser) until that screen is built, so the tab bar
// already reaches every place the app will have.
#pragma once

#include "phone/platform/screen.h"

class PlaceholderScreen : public Screen {
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString& title, QWidget* parent = nullptr);
};
