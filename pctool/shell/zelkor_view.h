// The right-hand pane of the main window, where the console panel goes (form 101). For
// now an empty panel of the form's size, so that the splitter and the window keep the
// layout the console will fill.
#pragma once

#include <QFrame>

class CZelkorView : public QFrame {
public:
    explicit CZelkorView(QWidget* parent = nullptr);
};
