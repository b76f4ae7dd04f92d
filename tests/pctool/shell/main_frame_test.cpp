// The main window as it opens: caption, menu and toolbar commands in their order with
// their ids, the greyed link commands, the auto-connect check mark that follows the
// file, and a devconfig.ini that exists but cannot be read left as it is.
#include "tests/pctool/shell/frame_fixture.h"

#include <QMenuBar>
#include <QToolBar>

namespace {

using MainFrame = FrameFixture;

// The command ids of a toolbar's or a menu's entries in order, 0 for a separator.
std::vector<int> commandsOf(const QList<QAction*>& actions) {
    std::vector<int> ids;
    for (const QAction* action : actions) {
        ids.push_back(action->isSeparator() ? 0 : commandId(action));
    }
    return ids;
}

TEST_F(MainFrame, OpensWithTheToolsMenuAndToolbar) {
    CMainFrame& frame = openFrame();
    EXPECT_EQ(frame.windowTitle().toStdString(), CMainFrame::kCaption);

    std::vector<std::vector<int>> menus;
    for (QAction* menu : frame.menuBar()->actions()) {
        menus.push_back(commandsOf(menu->menu()->actions()));
    }
    EXPECT_EQ(menus, (std::vector<std::vector<int>>{
                         {ids::kMenuAddDevice, 0, ids::kMenuExit},
                         {ids::kViewToolBar, ids::kViewStatusBar, ids::kMenuAutoLink},
                         {ids::kAppAbout}}));

    auto* toolBar = findControl<QToolBar>(&frame, ids::kMainFrame);
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(commandsOf(toolBar->actions()),
              (std::vector<int>{ids::kToolAddDevice, 0, ids::kToolEditDevice, 0, ids::kToolConnect,
                                ids::kToolDisconnect, 0, ids::kAppAbout}));
    std::vector<std::string> tips;
    for (int id :
         {ids::kToolAddDevice, ids::kToolEditDevice, ids::kToolConnect, ids::kToolDisconnect}) {
        QAction* button = findCommand(&frame, id);
        tips.push_back(button->toolTip().toStdString());
        EXPECT_EQ(button->isEnabled(), id != ids::kToolDisconnect);
        EXPECT_EQ(toolBar->widgetForAction(button)->size(),
                  QSize(CMainFrame::kToolButtonWidth, CMainFrame::kToolButtonHeight));
    }
    EXPECT_EQ(tips, (std::vector<std::string>{"添加设备", "编辑设备信息", "连接设备", "断开连接"}));
}

TEST_F(MainFrame, AutoConnectCheckMarkFollowsTheFile) {
    const struct {
        const char* stored; // the AutoLink line, or nullptr for none
        bool checkedAtStart;
        const char* written; // what the menu item writes
    } rows[] = {
        {nullptr, false, "AutoLink=1"},
        {"AutoLink=0", false, "AutoLink=1"},
        {"AutoLink=yes", true, "AutoLink=0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(none)");
        writeFile(std::string("[Device]\r\nCount=0\r\n") + (row.stored ? row.stored : "") +
                  (row.stored ? "\r\n" : ""));
        CMainFrame& frame = openFrame();
        QAction* item = findCommand(&frame, ids::kMenuAutoLink);
        EXPECT_EQ(item->isChecked(), row.checkedAtStart);

        item->trigger();
        EXPECT_EQ(item->isChecked(), !row.checkedAtStart);
        EXPECT_NE(fileBytes().find(std::string(row.written) + "\r\n"), std::string::npos)
            << fileBytes();
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFrame, AFileThatCannotBeReadIsNeverReplaced) {
    // A folder where the file should be: it exists, and no read of it succeeds.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("devconfig.ini"));
    openFrame();
    EXPECT_FALSE(messages_.empty()) << "the user learns the list could not be read";
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path())).isDir());
    EXPECT_EQ(root()->childCount(), 0);
}

} // namespace
