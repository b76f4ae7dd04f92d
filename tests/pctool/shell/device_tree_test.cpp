// The device tree's popup menu and double click: the popup acts on the current selection,
// never on the item under the cursor, and opens only for a board.
#include "tests/pctool/shell/frame_fixture.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace {

class DeviceTree : public FrameFixture {
protected:
    struct Popup {
        bool seen = false;
        std::vector<int> commands;
        std::vector<bool> enabled;
    };

    // Right-clicks the item at `position` (0 = root); while the popup is up, records it
    // and picks `choose` (0 = close it without a choice).
    Popup rightClick(int position, int choose) {
        Popup popup;
        QTreeWidgetItem* item = position == 0 ? root() : root()->child(position - 1);
        CDeviceTree* tree = view().tree();
        const QPoint at = tree->visualItemRect(item).center();
        QTimer::singleShot(0, [&popup, choose] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            popup.seen = true;
            for (QAction* action : menu->actions()) {
                popup.commands.push_back(commandId(action));
                popup.enabled.push_back(action->isEnabled());
            }
            if (QAction* chosen = choose != 0 ? findCommand(menu, choose) : nullptr) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
        // The timer has fired by now when a popup ran; without one it fires here, finds
        // nothing, and must not outlive `popup`.
        QCoreApplication::processEvents();
        return popup;
    }
};

TEST_F(DeviceTree, PopupActsOnTheSelectionNotOnTheItemUnderTheCursor) {
    writeBoards({"A", "B", "C"});
    CMainFrame& frame = openFrame();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    // Root selected: a right click on a board opens nothing and selects nothing.
    select(0);
    EXPECT_FALSE(rightClick(2, 0).seen);
    EXPECT_EQ(view().tree()->currentItem(), root());

    // B selected, right click on C: the popup is B's, and its delete removes B.
    select(2);
    const Popup popup = rightClick(3, ids::kPopupDeleteDevice);
    ASSERT_TRUE(popup.seen);
    EXPECT_EQ(popup.commands, (std::vector<int>{ids::kPopupEditDevice, ids::kPopupDeleteDevice,
                                                ids::kPopupConnect, ids::kPopupDisconnect}));
    // Not connected: 连接设备 offered, 断开连接 greyed.
    EXPECT_EQ(popup.enabled, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(treeNames(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(DeviceTree, PopupEditOpensTheDialogOnTheSelectedBoard) {
    writeBoards({"A", "B"});
    CMainFrame& frame = openFrame();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    select(1);
    ASSERT_TRUE(rightClick(2, ids::kPopupEditDevice).seen);
    // The edit reaches the frame as a posted message.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialog() != nullptr && dialog()->isVisible(); }));
    EXPECT_EQ(findControl<QLineEdit>(dialog(), ids::kDeviceName)->text(), "A");

    // While connected the same message is refused like the toolbar's edit.
    dialog()->reject();
    frame.m_bConnected = 1;
    ASSERT_TRUE(rightClick(1, ids::kPopupEditDevice).seen);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.empty(); }));
    EXPECT_EQ(messages_, std::vector<std::string>{CMainFrame::kRefuseEditWhileConnected});
    EXPECT_FALSE(dialog()->isVisible());
}

// A double click only ever opens the tree: the toolkit's own toggle would fold the list
// away under a user who double-clicks the root to see it.
TEST_F(DeviceTree, DoubleClickExpandsAndNeverCollapses) {
    writeBoards({"A"});
    CMainFrame& frame = openFrame();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CDeviceTree* tree = view().tree();
    const QPoint rootAt = tree->visualItemRect(root()).center();

    ASSERT_TRUE(root()->isExpanded());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rootAt);
    EXPECT_TRUE(root()->isExpanded());

    root()->setExpanded(false);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rootAt);
    EXPECT_TRUE(root()->isExpanded());
}

} // namespace
