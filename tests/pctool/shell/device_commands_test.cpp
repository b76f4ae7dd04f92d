// Adding, editing and deleting boards as the user does it, through the main frame's
// commands and the device dialog: the refusals and their order, what reaches
// devconfig.ini, and the tree that follows it.
#include "tests/pctool/shell/frame_fixture.h"

#include "pctool/platform/gbk_text.h"
#include "pctool/registry/device_validation.h"

#include <QCheckBox>
#include <QRadioButton>

namespace {

using DeviceCommands = FrameFixture;

TEST_F(DeviceCommands, FirstAddWritesTheBoardAndTheRootShowsItHasBoards) {
    CMainFrame& frame = openFrame();
    ASSERT_EQ(fileBytes(), "") << "a missing file is created empty at start";
    EXPECT_EQ(root()->text(0).toStdString(), CLeftView::kRootText);
    EXPECT_EQ(root()->childCount(), 0);
    // An empty file shows the root with the same image as a board; after the first add it switches
    // to kImageRootFilled.
    EXPECT_EQ(view().imageOf(root()), CLeftView::kImageDevice);

    frame.OnAddDevice();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->isVisible());
    // The dialog stays on top without being modal, so the tree behind it keeps working while it is
    // open.
    EXPECT_TRUE(dialog()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog()->isModal());
    EXPECT_EQ(findControl<QLabel>(dialog(), ids::kAddressLabel)->text().toStdString(),
              CDeviceDlg::kLabelAdd);
    // Choosing 485 relabels the address field for a serial port, and the same choice is what later
    // writes ComMode=2.
    findControl<QRadioButton>(dialog(), ids::kRadio485)->click();
    EXPECT_EQ(findControl<QLabel>(dialog(), ids::kAddressLabel)->text().toStdString(),
              CDeviceDlg::kLabelSerial);
    type("泵房", "/dev/ttyUSB0", "7");
    pressOk();

    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(dialog()->isVisible());
    // The name reaches the file as GBK bytes, while the tree shows it as the Unicode text typed.
    const std::string name = GbkFromUtf8("泵房").value();
    // A file that started empty gets the board's section first and the [Device] count after it.
    EXPECT_EQ(fileBytes(), "[PLC1]\r\nName=" + name +
                               "\r\nAddress=/dev/ttyUSB0\r\nComMode=2\r\nComAddr=7\r\n"
                               "[Device]\r\nCount=1\r\n");
    EXPECT_EQ(treeNames(), std::vector<std::string>{"泵房"});
    EXPECT_EQ(view().imageOf(root()), CLeftView::kImageRootFilled);
    EXPECT_EQ(view().imageOf(root()->child(0)), CLeftView::kImageDevice);
    EXPECT_TRUE(root()->isExpanded());

    // The same dialog comes back, emptied, for the next add.
    CDeviceDlg* first = dialog();
    // A second add reuses the dialog object from the first add and clears the name left from that
    // add.
    frame.OnAddDevice();
    EXPECT_EQ(dialog(), first);
    EXPECT_TRUE(findControl<QLineEdit>(dialog(), ids::kDeviceName)->text().isEmpty());
}

// Each row fails one check more than the one before it passes, so the order shows.
TEST_F(DeviceCommands, DialogRefusesInOrderAndWritesNothing) {
    writeBoards({"A", "B"});
    CMainFrame& frame = openFrame();
    const std::string before = fileBytes();
    // Each row differs from the row before it in one field only, so whichever check fires shows
    // which check runs first: empty name, empty address, empty slave, taken name, then slave
    // range.
    const struct {
        DeviceDialogMode mode;
        std::string name, address, comAddr;
        const char* message;
    } rows[] = {
        {DeviceDialogMode::Add, "", "", "", kNameEmpty},
        {DeviceDialogMode::Add, "C", "", "", kAddressEmpty},
        {DeviceDialogMode::Add, "C", "10.0.0.9", "", kComAddrEmpty},
        {DeviceDialogMode::Add, "A", "10.0.0.9", "3", kNameTaken},
        {DeviceDialogMode::Add, "C", "10.0.0.9", "0", kComAddrRange},
        {DeviceDialogMode::Edit, "", "10.0.0.9", "3", kNameEmpty},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        messages_.clear();
        // The edit row selects B, position 2, so the edit is refused for its empty name and not
        // for a clash with A.
        if (row.mode == DeviceDialogMode::Add) {
            frame.OnAddDevice();
        } else {
            select(2);
            frame.OnEditDevice();
        }
        type(row.name, row.address, row.comAddr);
        pressOk();
        // One press gives exactly one message: the checks stop at the first failure.
        ASSERT_EQ(messages_, std::vector<std::string>{row.message});
        EXPECT_EQ(styles_.back(), MessageBoxStyle::Plain);
        EXPECT_TRUE(dialog()->isVisible()) << "the dialog stays open to be corrected";
        EXPECT_EQ(fileBytes(), before);
        // Rejecting the dialog hides it, so the next row starts again from OnAddDevice or
        // OnEditDevice.
        dialog()->reject();
    }
}

// An add is refused a name already in use (kNameTaken above), but an edit here renames B to A
// without any message.
TEST_F(DeviceCommands, EditMayTakeANameInUseAndLeavesOtherBoardsAlone) {
    writeBoards({"A", "B"});
    CMainFrame& frame = openFrame();
    select(2);
    frame.OnEditDevice();
    ASSERT_TRUE(dialog()->isVisible());
    EXPECT_EQ(findControl<QLabel>(dialog(), ids::kAddressLabel)->text().toStdString(),
              CDeviceDlg::kLabelIp);
    // ComMode=1 from the file selects the Wi-Fi radio and the IP label, and the fields are filled
    // from PLC2.
    EXPECT_TRUE(findControl<QRadioButton>(dialog(), ids::kRadioWifi)->isChecked());
    EXPECT_EQ(findControl<QLineEdit>(dialog(), ids::kDeviceName)->text(), "B");
    EXPECT_EQ(findControl<QComboBox>(dialog(), ids::kDeviceAddress)->currentText(), "10.0.0.2");
    EXPECT_EQ(findControl<QLineEdit>(dialog(), ids::kDeviceComAddr)->text(), "2");

    type("A", "10.0.0.22", "12");
    pressOk();
    EXPECT_TRUE(messages_.empty());
    // The edit rewrites only PLC2 in place; [Device] stays first, as the file had it, and PLC1
    // keeps its bytes.
    EXPECT_EQ(fileBytes(), "[Device]\r\nCount=2\r\n"
                           "[PLC1]\r\nName=A\r\nAddress=10.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
                           "[PLC2]\r\nName=A\r\nAddress=10.0.0.22\r\nComMode=1\r\nComAddr=12\r\n");
    EXPECT_EQ(treeNames(), (std::vector<std::string>{"A", "A"}));

    // With two boards named alike, the second is the one deleted when it is selected.
    select(2);
    // The delete goes by the selected position, not by the name, so PLC2 is removed and Count
    // drops from 2 to 1.
    frame.OnDeleteDevice();
    EXPECT_EQ(fileBytes(), "[Device]\r\nCount=1\r\n"
                           "[PLC1]\r\nName=A\r\nAddress=10.0.0.1\r\nComMode=1\r\nComAddr=1\r\n");
}

// The 快速通讯 box shows the board's FastTiming and saves it; a board never ticked keeps a
// section the Windows tool wrote.
TEST_F(DeviceCommands, TheFastTimingBoxShowsAndSavesTheBoardsSetting) {
    // Only PLC2 has FastTiming=1 here; PLC1 has no FastTiming key at all.
    writeFile("[Device]\r\nCount=2\r\n"
              "[PLC1]\r\nName=A\r\nAddress=10.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
              "[PLC2]\r\nName=B\r\nAddress=10.0.0.2\r\nComMode=1\r\nComAddr=2\r\n"
              "FastTiming=1\r\n");
    CMainFrame& frame = openFrame();
    const auto box = [this] {
        return dialog()->findChild<QCheckBox*>(QString::fromLatin1(CDeviceDlg::kFastTimingName));
    };

    select(2);
    frame.OnEditDevice();
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text().toStdString(), CDeviceDlg::kFastTimingText);
    EXPECT_EQ(box()->toolTip().toStdString(), CDeviceDlg::kFastTimingTip);
    EXPECT_TRUE(box()->isChecked());
    // Unticking a board that had the key writes FastTiming=0 rather than removing the line.
    box()->setChecked(false);
    pressOk();

    select(1);
    frame.OnEditDevice();
    EXPECT_FALSE(box()->isChecked());
    pressOk(); // unticked and untouched: no key appears
    EXPECT_EQ(fileBytes(), "[Device]\r\nCount=2\r\n"
                           "[PLC1]\r\nName=A\r\nAddress=10.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
                           "[PLC2]\r\nName=B\r\nAddress=10.0.0.2\r\nComMode=1\r\nComAddr=2\r\n"
                           "FastTiming=0\r\n");

    // A new board starts unticked, whatever the box showed for the edit before it.
    frame.OnAddDevice();
    EXPECT_FALSE(box()->isChecked());
    type("C", "10.0.0.3", "3");
    box()->setChecked(true);
    pressOk();
    // Count was 2, so the new board takes section number 3; only its own section is checked here.
    EXPECT_NE(fileBytes().find("[PLC3]\r\nName=C\r\nAddress=10.0.0.3\r\nComMode=1\r\n"
                               "ComAddr=3\r\nFastTiming=1\r\n"),
              std::string::npos)
        << fileBytes();
}

TEST_F(DeviceCommands, EveryChangeIsRefusedWhileConnected) {
    writeBoards({"A"});
    CMainFrame& frame = openFrame();
    // An earlier add left the dialog in existence; a refused add must not show it again.
    frame.OnAddDevice();
    dialog()->reject();
    const std::string before = fileBytes();
    // The connected flag is set directly, with no link, so only the refusal paths run.
    frame.m_bConnected = 1;
    select(1);

    frame.OnAddDevice();
    frame.OnEditDevice();
    frame.OnDeleteDevice();

    // Add and edit share one refusal text and delete has its own; the messages come in call order,
    // one for each command.
    EXPECT_EQ(messages_, (std::vector<std::string>{CMainFrame::kRefuseEditWhileConnected,
                                                   CMainFrame::kRefuseEditWhileConnected,
                                                   CMainFrame::kRefuseDeleteWhileConnected}));
    EXPECT_EQ(styles_, std::vector<MessageBoxStyle>(3, MessageBoxStyle::Plain));
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(treeNames(), std::vector<std::string>{"A"});
}

// The first pass uses whatever selection the frame opened with, and the second pass selects the
// root; neither pass selects a board.
TEST_F(DeviceCommands, EditAndDeleteWithoutABoardSelectedDoNothing) {
    writeBoards({"A"});
    CMainFrame& frame = openFrame();
    const std::string before = fileBytes();
    for (int selection : {-1, 0}) {
        if (selection == 0) {
            select(0);
        }
        frame.OnEditDevice();
        frame.OnDeleteDevice();
    }
    EXPECT_TRUE(messages_.empty());
    // With no board selected, no dialog is ever created, not even a hidden one.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(fileBytes(), before);
}

// The dialog is modeless: the tree stays usable while an edit is open. Two boards share
// the name, so the board that moves into the deleted one's number even looks the same.
TEST_F(DeviceCommands, DeletingTheEditedBoardMakesOkWriteNothing) {
    // Two boards named A make the renumbered board look the same as the deleted one, so only
    // tracking the board itself, not its name or number, tells them apart.
    writeBoards({"A", "A", "C"});
    CMainFrame& frame = openFrame();
    // The edit is opened on PLC1, and that same board is deleted while the dialog stays open.
    select(1);
    frame.OnEditDevice();
    select(1);
    frame.OnDeleteDevice();
    const std::string afterDelete = fileBytes();
    ASSERT_EQ(treeNames(), (std::vector<std::string>{"A", "C"}));

    type("A2", "10.0.0.99", "9");
    // OK then finds the edited board gone: it gives kBoardGone, writes nothing and closes the
    // dialog.
    pressOk();
    EXPECT_EQ(messages_, std::vector<std::string>{CMainFrame::kBoardGone});
    EXPECT_EQ(fileBytes(), afterDelete) << "the second A, now at number 1, is left as it was";
    EXPECT_FALSE(dialog()->isVisible());
}

// Deleting A moves C from number 3 down to 2, and the open edit has to follow C to its new number.
TEST_F(DeviceCommands, DeletingABoardBeforeTheEditedOneKeepsTheEditOnItsBoard) {
    writeBoards({"A", "B", "C"});
    CMainFrame& frame = openFrame();
    select(3);
    frame.OnEditDevice();
    select(1);
    frame.OnDeleteDevice();
    ASSERT_EQ(treeNames(), (std::vector<std::string>{"B", "C"}));

    type("C2", "10.0.0.33", "3");
    pressOk();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(treeNames(), (std::vector<std::string>{"B", "C2"}));
    // B is renumbered to PLC1, and the edit lands in PLC2, the section now holding C.
    EXPECT_EQ(fileBytes(), "[Device]\r\nCount=2\r\n"
                           "[PLC1]\r\nName=B\r\nAddress=10.0.0.2\r\nComMode=1\r\nComAddr=2\r\n"
                           "[PLC2]\r\nName=C2\r\nAddress=10.0.0.33\r\nComMode=1\r\nComAddr=3\r\n");
}

} // namespace
