// The app's images by the names the screens use ("openButton.png", "trigger.png", ...),
// the way the phone platform hands out bundled images. The images are drawn by our own
// code at build time (assets/draw_assets.cpp) and compiled into the program, so a build
// finds them with no install step. GUI thread only (QPixmap).
#pragma once

#include <QPixmap>

#include <string>

// The image for `name`; an empty pixmap and a log line when no image has that name.
QPixmap imageNamed(const std::string& name);
