// The device list and its flows on devconfig.ini: the worked file of a fresh folder,
// files from the Windows tool, renumbering on delete, boards resolved by position, and
// a file that is there but unreadable left alone.
#include "pctool/registry/device_list.h"

#include "tests/pctool/registry/registry_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using registrytest::readFile;
using registrytest::TempFolder;
using registrytest::writeFile;

// GBK bytes as the Windows tool writes them.
const std::string kBoard1Gbk = "\xB0\xE5"
                               "1";      // 板1
const std::string kLampGbk = "\xB5\xC6"; // 灯
const std::string kOldGbk = "\xBE\xC9";  // 旧

DeviceFields board(const std::string& name, const std::string& address = "127.0.0.1", int mode = 1,
                   const std::string& comAddr = "1") {
    return DeviceFields{name, address, comAddr, mode};
}

std::vector<std::string> names(const CDeviceList& list) {
    std::vector<std::string> out;
    for (const auto& d : list.devices()) {
        out.push_back(d.name);
    }
    return out;
}

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override { list.UseDirectory(folder.path()); }
    std::string file() const { return readFile(list.path()); }

    TempFolder folder;
    CDeviceList list;
};

TEST_F(DeviceListTest, AFreshFolderGetsTheWorkedFileByteForByte) {
    EXPECT_EQ(list.EnsureFileExists(), CDeviceList::Ensure::Created);
    EXPECT_EQ(file(), "");
    ASSERT_TRUE(list.LoadDevices());
    EXPECT_TRUE(list.devices().empty());

    ASSERT_EQ(list.AddDevice(board("板1", "127.0.0.1", 1, "1")), CDeviceList::Change::Done);
    const std::string added = "[PLC1]\r\nName=" + kBoard1Gbk +
                              "\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
                              "[Device]\r\nCount=1\r\n";
    EXPECT_EQ(file(), added);
    ASSERT_EQ(list.devices().size(), 1u);
    EXPECT_EQ(list.devices()[0].name, "板1");

    // 自动连接 lands at the end of [Device], the last section; a channel name at the end of
    // [PLC1], before [Device].
    EXPECT_FALSE(list.ReadAutoLink());
    EXPECT_EQ(list.ToggleAutoLink(), std::optional<bool>(true));
    ASSERT_TRUE(list.ini().SetString("PLC1", "DO3", kLampGbk));
    EXPECT_EQ(file(), "[PLC1]\r\nName=" + kBoard1Gbk +
                          "\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\nDO3=" + kLampGbk +
                          "\r\n[Device]\r\nCount=1\r\nAutoLink=1\r\n");
    EXPECT_TRUE(list.ReadAutoLink());
    EXPECT_EQ(list.ToggleAutoLink(), std::optional<bool>(false));
    EXPECT_NE(file().find("AutoLink=0\r\n"), std::string::npos);
    EXPECT_EQ(list.EnsureFileExists(), CDeviceList::Ensure::Existed);
}

TEST_F(DeviceListTest, AutoLinkIsOnForAnyValueButEmptyAndZero) {
    const struct {
        const char* line;
        bool on;
        const char* afterToggle;
    } cases[] = {
        {"", false, "AutoLink=1"},
        {"AutoLink=\r\n", false, "AutoLink=1"},
        {"AutoLink=0\r\n", false, "AutoLink=1"},
        {"AutoLink=1\r\n", true, "AutoLink=0"},
        {"AutoLink=yes\r\n", true, "AutoLink=0"},
    };
    for (const auto& c : cases) {
        writeFile(list.path(), std::string("[Device]\r\nCount=0\r\n") + c.line);
        EXPECT_EQ(list.ReadAutoLink(), c.on) << c.line;
        EXPECT_EQ(list.ToggleAutoLink(), std::optional<bool>(!c.on)) << c.line;
        EXPECT_NE(file().find(c.afterToggle), std::string::npos) << c.line;
    }
}

TEST_F(DeviceListTest, ReadsAWindowsFileAsItIs) {
    // Long texts stay whole: the Windows tool cut them to 63 and 19 bytes.
    const std::string longAddress =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string longName(80, 'n');
    writeFile(list.path(),
              "[Device]\r\nCount=3\r\nAutoLink=1\r\n[ PLC1 ]\r\n Name = " + kBoard1Gbk +
                  " \r\nAddress=192.168.1.7\r\nComMode=1\r\n"
                  "ComAddr=2\r\n[PLC2]\r\nName=" +
                  longName + "\r\nAddress=" + longAddress +
                  "\r\nComMode=2\r\n[PLC3]\r\nName=\xFF\r\n");
    const std::string before = file();
    ASSERT_TRUE(list.LoadDevices());
    ASSERT_EQ(list.devices().size(), 3u);
    const auto& d = list.devices();
    EXPECT_EQ(d[0].name, "板1");
    EXPECT_EQ(d[0].address, "192.168.1.7");
    EXPECT_EQ(d[0].ComMode, 1);
    EXPECT_EQ(d[0].ComAddr, 2);
    EXPECT_EQ(d[1].name, longName);
    EXPECT_EQ(d[1].address, longAddress);
    EXPECT_EQ(d[1].ComMode, 2);
    EXPECT_EQ(d[1].ComAddr, 1);           // absent: slave 1
    EXPECT_EQ(d[2].name, "\xEF\xBF\xBD"); // not GBK: shown, not dropped
    EXPECT_EQ(d[2].ComMode, 0);           // absent: connects as serial

    DeviceRecord found;
    EXPECT_EQ(list.FindDevice(longName, &found), 2);
    EXPECT_EQ(found.address, longAddress);
    EXPECT_EQ(list.FindDevice("nobody"), 0);
    EXPECT_FALSE(list.DeviceExists("板"));
    EXPECT_EQ(file(), before); // reading writes nothing
}

TEST_F(DeviceListTest, DeletingTheMiddleBoardMovesTheLastOneDownWithAllItsKeys) {
    ASSERT_EQ(list.AddDevice(board("A")), CDeviceList::Change::Done);
    ASSERT_EQ(list.AddDevice(board("B")), CDeviceList::Change::Done);
    ASSERT_EQ(list.AddDevice(board("C", "/dev/ttyUSB0", 2, "7")), CDeviceList::Change::Done);
    CIniFile& ini = list.ini();
    ASSERT_TRUE(ini.SetString("PLC1", "DO1", "a-lamp"));
    ASSERT_TRUE(ini.SetString("PLC2", "DO1", "b-lamp"));
    ASSERT_TRUE(ini.SetString("PLC3", "DO2", kLampGbk));
    ASSERT_TRUE(ini.SetString("PLC3", "DO2_Press", "1"));
    ASSERT_TRUE(ini.SetString("PLC3", "DO2_PCycle", "5"));
    ASSERT_TRUE(ini.SetString("PLC3", "DO2_PMode", "1"));

    ASSERT_EQ(list.DeleteDevice(2, "B"), CDeviceList::Change::Done);
    EXPECT_EQ(file(), "[PLC1]\r\nName=A\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
                      "DO1=a-lamp\r\n"
                      "[Device]\r\nCount=2\r\n"
                      "[PLC2]\r\nName=C\r\nAddress=/dev/ttyUSB0\r\nComMode=2\r\nComAddr=7\r\n"
                      "DO2=" +
                          kLampGbk + "\r\nDO2_Press=1\r\nDO2_PCycle=5\r\nDO2_PMode=1\r\n");
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(list.devices()[1].ComAddr, 7);

    // The next board starts with nothing of the deleted ones.
    ASSERT_EQ(list.AddDevice(board("D")), CDeviceList::Change::Done);
    EXPECT_EQ(ini.GetString("PLC3", "DO2", "none"), "none");
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "C", "D"}));
}

// FastTiming is a key of ours: a file whose boards never used it must read to the Windows
// tool exactly as before, so the key is written only when ticked or already there.
TEST_F(DeviceListTest, FastTimingIsReadAndWrittenOnlyForBoardsThatUseIt) {
    writeFile(list.path(), "[Device]\r\nCount=2\r\n"
                           "[PLC1]\r\nName=A\r\nAddress=1\r\nComMode=3\r\nComAddr=1\r\n"
                           "[PLC2]\r\nName=B\r\nAddress=2\r\nComMode=3\r\nComAddr=1\r\n"
                           "FastTiming=1\r\n");
    ASSERT_TRUE(list.LoadDevices());
    EXPECT_FALSE(list.devices()[0].fastTiming);
    EXPECT_TRUE(list.devices()[1].fastTiming);

    // Unticked on a board without the key: the file stays as it was.
    const std::string before = file();
    ASSERT_EQ(list.EditDevice(1, "A", board("A", "1", 3, "1")), CDeviceList::Change::Done);
    EXPECT_EQ(file(), before);

    DeviceFields fast = board("A", "1", 3, "1");
    fast.fastTiming = true;
    ASSERT_EQ(list.EditDevice(1, "A", fast), CDeviceList::Change::Done);
    EXPECT_TRUE(list.devices()[0].fastTiming);
    ASSERT_EQ(list.EditDevice(2, "B", board("B", "2", 3, "1")), CDeviceList::Change::Done);
    EXPECT_FALSE(list.devices()[1].fastTiming);
    EXPECT_EQ(file(), "[Device]\r\nCount=2\r\n"
                      "[PLC1]\r\nName=A\r\nAddress=1\r\nComMode=3\r\nComAddr=1\r\n"
                      "FastTiming=1\r\n"
                      "[PLC2]\r\nName=B\r\nAddress=2\r\nComMode=3\r\nComAddr=1\r\n"
                      "FastTiming=0\r\n");

    // A new board: the key only when ticked.
    ASSERT_EQ(list.AddDevice(board("C", "3", 3, "1")), CDeviceList::Change::Done);
    EXPECT_EQ(list.ini().GetString("PLC3", "FastTiming", "absent"), "absent");
    DeviceFields fastNew = board("D", "4", 3, "1");
    fastNew.fastTiming = true;
    ASSERT_EQ(list.AddDevice(fastNew), CDeviceList::Change::Done);
    EXPECT_EQ(list.ini().GetString("PLC4", "FastTiming", "absent"), "1");
}

TEST_F(DeviceListTest, AnAddNeverInheritsTheKeysOfABoardTheWindowsToolHid) {
    // What the Windows tool leaves after deleting the second of three boards.
    writeFile(list.path(), "[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\n[PLC3]\r\nName=C\r\n"
                           "DO1=" +
                               kOldGbk + "\r\n");
    ASSERT_TRUE(list.LoadDevices());
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", ""})); // loaded as it is
    ASSERT_EQ(list.AddDevice(board("N")), CDeviceList::Change::Done);
    EXPECT_EQ(list.ini().GetString("PLC3", "Name", ""), "N");
    EXPECT_EQ(list.ini().GetString("PLC3", "DO1", "none"), "none");
}

TEST_F(DeviceListTest, BoardsAreResolvedByPositionAndNothingChangesWhenOneIsGone) {
    ASSERT_EQ(list.AddDevice(board("A", "10.0.0.1")), CDeviceList::Change::Done);
    ASSERT_EQ(list.AddDevice(board("B", "10.0.0.2")), CDeviceList::Change::Done);
    ASSERT_EQ(list.AddDevice(board("C", "10.0.0.3")), CDeviceList::Change::Done);
    // An edit may give a board a name in use.
    ASSERT_EQ(list.EditDevice(3, "C", board("A", "10.0.0.3")), CDeviceList::Change::Done);
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B", "A"}));

    // The second "A" goes, not the first.
    ASSERT_EQ(list.DeleteDevice(3, "A"), CDeviceList::Change::Done);
    ASSERT_EQ(list.devices().size(), 2u);
    EXPECT_EQ(list.devices()[0].address, "10.0.0.1");

    // A position that no longer holds the name the caller saw (a delete while the edit
    // dialog was open, or a name not in the list): nothing written, Count kept.
    const std::string before = file();
    EXPECT_EQ(list.EditDevice(2, "C", board("X")), CDeviceList::Change::NotFound);
    EXPECT_EQ(list.EditDevice(3, "A", board("X")), CDeviceList::Change::NotFound);
    EXPECT_EQ(list.DeleteDevice(1, "nobody"), CDeviceList::Change::NotFound);
    EXPECT_EQ(list.DeleteDevice(0, "A"), CDeviceList::Change::NotFound);
    EXPECT_EQ(file(), before);

    ASSERT_EQ(list.EditDevice(2, "B", board(" B2 ", " /dev/ttyS0 ", 3, " 12 ")),
              CDeviceList::Change::Done);
    const auto& b = list.devices()[1];
    EXPECT_EQ(b.name, "B2");
    EXPECT_EQ(b.address, "/dev/ttyS0");
    EXPECT_EQ(b.ComMode, 3);
    EXPECT_EQ(b.ComAddr, 12);
}

TEST_F(DeviceListTest, AFileThatIsThereButUnreadableIsNeverReplaced) {
    // A link to itself stands for any file we may not read (root reads everything else).
    ASSERT_EQ(symlink(list.path().c_str(), list.path().c_str()), 0);
    EXPECT_EQ(list.EnsureFileExists(), CDeviceList::Ensure::Failed);
    EXPECT_FALSE(list.lastError().empty());
    EXPECT_FALSE(list.LoadDevices());
    EXPECT_EQ(list.AddDevice(board("A")), CDeviceList::Change::Failed);
    EXPECT_EQ(list.ToggleAutoLink(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(list.path()));

    // An existing file, even an empty-looking one, is left byte for byte.
    TempFolder other;
    CDeviceList kept;
    kept.UseDirectory(other.path());
    writeFile(kept.path(), "\r\n\r\n[Device]\nCount=0\n");
    EXPECT_EQ(kept.EnsureFileExists(), CDeviceList::Ensure::Existed);
    EXPECT_EQ(readFile(kept.path()), "\r\n\r\n[Device]\nCount=0\n");
}

TEST_F(DeviceListTest, AMissingConfigurationFolderIsMadeForTheFileAndKeptPrivate) {
    // zelkor from the desktop menu on a fresh account: ~/.config/zelkor does not exist yet.
    TempFolder home;
    const std::string folder = home.path() + "/.config/zelkor";
    CDeviceList fresh;
    fresh.UseDirectory(folder);
    EXPECT_EQ(fresh.EnsureFileExists(), CDeviceList::Ensure::Created);
    EXPECT_TRUE(fresh.LoadDevices());
    EXPECT_EQ(fresh.AddDevice(board("A")), CDeviceList::Change::Done);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
