// The font of the phone window. The app's texts are Chinese; the machine's default font
// often has no CJK glyphs, and a Latin-only font leaves the pad's labels as boxes.
// scripts/setup installs WenQuanYi Micro Hei for this. GUI thread only.
#pragma once

#include <QString>

// "WenQuanYi Micro Hei": the family the phone window prefers.
QString phoneFontFamily();

// Makes the phone font the application's font when the machine has it (alerts and other
// top-level windows use it too) and returns true. Without it the default font stays, with
// one log line, and the window still works (glyphs may come from whatever fallback the
// font system finds).
bool usePhoneFont();
