// The PC tool's pictures, drawn by assets/draw_zelkor_assets.cpp at build time and
// compiled in, looked up by the resource or command id the Windows tool knew them by.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>

// Tree icons 130 and 131, the program icon 128, and the toolbar images by command id
// (add 32772, edit 32778, connect 32784, disconnect 32779, about 57664). An unknown id
// gives a null icon and a log line.
QIcon ZelkorIcon(int id);

// The console's indicator images 132 (open) and 133 (closed), 45 x 43 device-independent
// pixels. An unknown id gives a null pixmap and a log line.
QPixmap ZelkorBitmap(int id);

// The pointer over an indicator (134); the arrow and a log line for an unknown id.
QCursor ZelkorCursor(int id);
