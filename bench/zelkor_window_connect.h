// The benches' way into a connected zelkor window: shown, the first board of its list
// selected and connected as a user would, then half a second for the link to settle.
#pragma once

#include "pctool/shell/left_view.h"
#include "pctool/shell/main_frame.h"

#include <QTest>
#include <QTreeWidget>

// True when the window came up and the board is connected.
inline bool connectFirstBoard(CMainFrame& frame) {
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame)) {
        return false;
    }
    frame.leftView()->tree()->setCurrentItem(frame.leftView()->rootItem()->child(0));
    frame.ConnectSelected();
    (void)QTest::qWaitFor([&] { return frame.linkState() != CMainFrame::LinkState::Connecting; },
                          5000);
    if (frame.linkState() != CMainFrame::LinkState::Connected) {
        return false;
    }
    QTest::qWait(500);
    return true;
}
