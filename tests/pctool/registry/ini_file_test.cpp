// CIniFile: the lookup and insert rules on files as the Windows tool writes them (GBK,
// CRLF, blanks around names and "=", indented headers, duplicate sections) and as other
// editors leave them (LF); a save that cannot harm a file it did not read.
#include "pctool/registry/ini_file.h"

#include "tests/pctool/registry/registry_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using registrytest::readFile;
using registrytest::TempFolder;
using registrytest::writeFile;

// GBK bytes of 板1 and 灯: the file keeps them as they are.
const std::string kBoard1 = "\xB0\xE5"
                            "1";
const std::string kLamp = "\xB5\xC6";

struct GetCase {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
};

// Each case writes its own bytes over t.ini and loads a fresh CIniFile, so nothing from one case's
// lookup can leak into the next; a result of "dflt" means GetString found no matching section or
// key and fell back to the default.
TEST(IniFile, ReadsValuesByTheToolsRules) {
    const GetCase cases[] = {
        {"blanks inside brackets, around the key, the = and the value",
         "[ PLC1 ]\r\n   Name  =  " + kBoard1 + "  \r\n", "PLC1", "Name", kBoard1},
        {"LF line ends read as CRLF ones", "[PLC1]\nName=" + kBoard1 + "\n", "PLC1", "Name",
         kBoard1},
        {"only the first of duplicate sections", "[A]\r\nk=1\r\n[A]\r\nk=2\r\nj=3\r\n", "A", "k",
         "1"},
        {"a later duplicate is not searched", "[A]\r\nk=1\r\n[A]\r\nj=3\r\n", "A", "j", "dflt"},
        {"an indented header ends the section", "[A]\r\nx=1\r\n  [B]\r\nk=2\r\n", "A", "k", "dflt"},
        {"an indented header starts one", "[A]\r\nx=1\r\n\t [B]\r\nk=2\r\n", "B", "k", "2"},
        {"no such section", "[A]\r\nk=1\r\n", "B", "k", "dflt"},
        {"no such key", "[A]\r\nk=1\r\n", "A", "x", "dflt"},
        {"the value is everything after the first =", "[A]\r\nk= a=b \r\n", "A", "k", "a=b"},
        {"section names match exactly", "[a]\r\nk=1\r\n", "A", "k", "dflt"},
        {"blank lines inside a section are passed over", "[A]\r\n   \r\nk=1\r\n", "A", "k", "1"},
        {"a header without ] names the rest of its line", "[A\r\nk=1\r\n", "A", "k", "1"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        writeFile(folder.file("t.ini"), c.file);
        CIniFile ini;
        ini.SetPath(folder.file("t.ini"));
        // ASSERT rather than EXPECT: a file that fails to load would make every later lookup
        // meaningless, so the first such failure ends the whole test.
        ASSERT_TRUE(ini.Load()) << c.what;
        EXPECT_EQ(ini.GetString(c.section, c.key, "dflt"), c.expected) << c.what;
    }
}

// GetInt parses as atoi does: leading digits only ("12abc" gives 12), leading blanks and a sign
// allowed (" -3" gives -3), and a value that is not a number gives 0, not the default. Only a
// missing key returns the default 7. A value too big for int is clamped, so 99999999999 reads as
// 2147483647.
TEST(IniFile, ReadsNumbersAsAtoiDoes) {
    TempFolder folder;
    writeFile(folder.file("t.ini"), "[D]\r\na=12abc\r\nb=x\r\nc= -3\r\nd=99999999999\r\n");
    CIniFile ini;
    ini.SetPath(folder.file("t.ini"));
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.GetInt("D", "a", 7), 12);
    EXPECT_EQ(ini.GetInt("D", "b", 7), 0);
    EXPECT_EQ(ini.GetInt("D", "c", 7), -3);
    EXPECT_EQ(ini.GetInt("D", "d", 7), 2147483647);
    EXPECT_EQ(ini.GetInt("D", "missing", 7), 7);
}

// The result field holds what the change call returned. The after field is read back from disk, so
// each case checks what was saved, not what is held in memory.
struct ChangeCase {
    const char* what;
    std::string before;
    std::function<bool(CIniFile&)> change;
    bool result;
    std::string after; // the file's bytes once saved
};

// SetString and SetInt save on their own, because the file is read straight after them.
// DeleteSection does not save, so the delete cases chain Save with &&. A delete that finds no
// section returns false, so Save is skipped and the file keeps its bytes.
TEST(IniFile, SetsAndDeletesWhereTheToolPutsThem) {
    const ChangeCase cases[] = {
        {"a key the last section lacks goes after its last line", "[A]\r\nk=1\r\n",
         [](CIniFile& f) { return f.SetString("A", "DO1", "x"); }, true, "[A]\r\nk=1\r\nDO1=x\r\n"},
        {"a key a middle section lacks goes before the next header", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n",
         [](CIniFile& f) { return f.SetString("A", "m", "3"); }, true,
         "[A]\r\nk=1\r\nm=3\r\n[B]\r\nj=2\r\n"},
        {"before an indented next header too", "[A]\r\nk=1\r\n  [B]\r\n",
         [](CIniFile& f) { return f.SetString("A", "m", "3"); }, true,
         "[A]\r\nk=1\r\nm=3\r\n  [B]\r\n"},
        {"a missing section is appended with its entry", "[A]\r\nk=1\r\n",
         [](CIniFile& f) { return f.SetInt("Device", "Count", 2); }, true,
         "[A]\r\nk=1\r\n[Device]\r\nCount=2\r\n"},
        {"an existing key's whole line is replaced, as key=value", "[ A ]\r\n  k =  1 \r\n",
         [](CIniFile& f) { return f.SetString("A", "k", kLamp); }, true,
         "[ A ]\r\nk=" + kLamp + "\r\n"},
        {"only the first of duplicate sections changes", "[A]\r\nk=1\r\n[A]\r\nk=2\r\n",
         [](CIniFile& f) { return f.SetString("A", "k", "9"); }, true,
         "[A]\r\nk=9\r\n[A]\r\nk=2\r\n"},
        {"LF files are written back with CRLF, empty lines dropped", "[A]\n\nk=1\n\n[B]\n",
         [](CIniFile& f) { return f.SetString("B", "j", "2"); }, true,
         "[A]\r\nk=1\r\n[B]\r\nj=2\r\n"},
        {"deleting PLC2 of four sections leaves the other three in order",
         "[Device]\r\nCount=3\r\n[PLC1]\r\nName=a\r\n[PLC2]\r\nName=b\r\nDO1=x\r\n[PLC3]\r\n"
         "Name=c\r\n",
         [](CIniFile& f) { return f.DeleteSection("PLC2") && f.Save(); }, true,
         "[Device]\r\nCount=3\r\n[PLC1]\r\nName=a\r\n[PLC3]\r\nName=c\r\n"},
        {"a delete stops at an indented header, which stays",
         "[PLC2]\r\nName=b\r\n  [PLC3]\r\nName=c\r\n",
         [](CIniFile& f) { return f.DeleteSection("PLC2") && f.Save(); }, true,
         "  [PLC3]\r\nName=c\r\n"},
        {"deleting a section that is not there changes nothing", "[PLC1]\r\nName=a\r\n",
         [](CIniFile& f) { return f.DeleteSection("PLC2"); }, false, "[PLC1]\r\nName=a\r\n"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        // writeFile truncates, so t.ini in the one shared folder holds only this case's bytes.
        writeFile(folder.file("t.ini"), c.before);
        CIniFile ini;
        ini.SetPath(folder.file("t.ini"));
        ASSERT_TRUE(ini.Load()) << c.what;
        EXPECT_EQ(c.change(ini), c.result) << c.what;
        EXPECT_EQ(readFile(folder.file("t.ini")), c.after) << c.what;
    }
}

// The save writes through devconfig.ini, which is a link, to real.ini. The link must still be a
// link afterwards, the target must keep its mode, and no temporary file may be left in the folder.
TEST(IniFile, ASaveReplacesTheFileWholeAndKeepsItsPermissionsAndLinks) {
    TempFolder folder;
    const std::string real = folder.file("real.ini");
    const std::string link = folder.file("devconfig.ini");
    writeFile(real, "[A]\r\n");
    // This mode is set on purpose so that the later stat can show the save kept it on the replaced
    // file.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

    CIniFile ini;
    ini.SetPath(link);
    ASSERT_TRUE(ini.Load());
    ASSERT_TRUE(ini.SetString("A", "k", "1"));

    struct stat st {};
    // lstat looks at the link itself; stat would follow it to real.ini.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(real), "[A]\r\nk=1\r\n");
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    // Two entries: real.ini and the devconfig.ini link. A third entry would be a leftover from the
    // save.
    EXPECT_EQ(entries, 2);
}

TEST(IniFile, AFileThatCouldNotBeReadIsNeverWritten) {
    TempFolder folder;
    // A link to itself: there, but no read gets through it (EACCES needs a non-root user).
    const std::string path = folder.file("devconfig.ini");
    ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
    CIniFile ini;
    ini.SetPath(path);
    // The link points to itself, so opening it fails even though the path exists. Load must report
    // that instead of treating the file as missing.
    EXPECT_FALSE(ini.Load());
    EXPECT_FALSE(ini.LastError().empty());
    EXPECT_FALSE(ini.SetString("Device", "Count", "1"));
    // A failed Load leaves no lines, and SetString refuses to save on top of it. That keeps an
    // empty file from replacing the one that could not be read.
    EXPECT_TRUE(ini.Lines().empty());
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A save that fails says so.
    CIniFile nowhere;
    nowhere.SetPath(folder.file("no-such-folder/devconfig.ini"));
    // A missing file loads as empty and succeeds. Only the save fails here, and its error text
    // carries the path, so the missing folder's name shows up in it.
    ASSERT_TRUE(nowhere.Load()); // missing: no lines
    EXPECT_FALSE(nowhere.SetString("Device", "Count", "1"));
    EXPECT_NE(nowhere.LastError().find("no-such-folder"), std::string::npos);
}

// SetFile resolves a bare name against the working directory at the time of the call. GetPath then
// returns that absolute path with links resolved, which is why the expected value goes through
// canonical.
TEST(IniFile, SetFileNamesAFileInTheWorkingDirectory) {
    TempFolder folder;
    std::string path;
    {
        // Inside this scope the test runs in the temp folder; when the scope closes, the old
        // working directory is restored before the assertion runs.
        registrytest::WorkingDirectory inFolder(folder.path());
        CIniFile ini;
        ini.SetFile("devconfig.ini");
        path = ini.GetPath();
    }
    EXPECT_EQ(path, std::filesystem::canonical(folder.path()).string() + "/devconfig.ini");
}

} // namespace
