// The per-output keys of a board's section: the trigger setting read as the dialog and
// the click path see it, written as three keys in their order in one save, and the
// channel name's limits (GBK bytes, whole characters, no line breaks, GBK only).
#include "pctool/registry/channel_settings.h"

#include "pctool/platform/gbk_text.h"
#include "tests/pctool/registry/registry_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using registrytest::readFile;
using registrytest::TempFolder;
using registrytest::writeFile;

// Counts the files renamed into a folder: every save of the engine is one.
class SaveCounter {
public:
    // Watches the folder for files moved into it, without blocking, so that count() returns once
    // the queue is empty instead of waiting for the next save.
    explicit SaveCounter(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO), 0);
    }
    ~SaveCounter() { close(fd_); }
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    // Drains every event queued so far into a running total and returns that total, so each later
    // call expects a higher number (1, then 2) rather than the saves since the last call.
    int count() {
        // Aligned so that the casts below read each event header at a proper boundary.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // With the nonblocking watch, an empty queue makes read fail (-1) rather than wait,
            // and that ends the drain.
            if (n <= 0) {
                return count_;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++count_;
                // Events differ in length: each is a header followed by `len` bytes of file name,
                // so the next event starts that far on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int count_ = 0;
};

TEST(ChannelSettings, ReadsTheTriggerSettingAsStored) {
    TempFolder folder;
    const std::string path = folder.file("devconfig.ini");
    writeFile(path, "[PLC1]\r\nDO3_Press=1\r\nDO3_PCycle= 7abc \r\nDO3_PMode=5\r\n"
                    "[PLC2]\r\nDO3_Press=1\r\n");
    CIniFile ini;
    ini.SetPath(path);
    ASSERT_TRUE(ini.Load());
    // Board 1, channel 3 reads the DO3_ keys of [PLC1]. The period text keeps " 7abc " without its
    // outer spaces, while the number takes only the leading 7.
    const TriggerSetting pulse = ReadTriggerSetting(ini, 1, 3);
    EXPECT_EQ(pulse.press, 1);
    EXPECT_EQ(pulse.periodText, "7abc");
    EXPECT_EQ(pulse.period, 7);
    EXPECT_EQ(pulse.level, 5);
    // Another board's keys, or none at all: level mode, 0, 0.
    for (const auto& [board, channel] : {std::pair{2, 4}, std::pair{3, 3}}) {
        const TriggerSetting none = ReadTriggerSetting(ini, board, channel);
        EXPECT_EQ(none.press, 0);
        EXPECT_EQ(none.periodText, "");
        EXPECT_EQ(none.period, 0);
        EXPECT_EQ(none.level, 0);
    }
}

// The three keys go in their order, in one save, and leave the file byte for byte as
// three single sets do.
TEST(ChannelSettings, WritesTheThreeTriggerKeysInOneSave) {
    const std::string before = "[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\nDO2_PCycle=9\r\n"
                               "[PLC2]\r\nName=B\r\n";
    TempFolder folder;
    const std::string path = folder.file("devconfig.ini");
    const std::string reference = folder.file("reference.ini");
    writeFile(path, before);
    writeFile(reference, before);

    CIniFile three;
    three.SetPath(reference);
    ASSERT_TRUE(three.Load());
    ASSERT_TRUE(three.SetString("PLC1", "DO2_Press", "1"));
    ASSERT_TRUE(three.SetString("PLC1", "DO2_PCycle", "10"));
    ASSERT_TRUE(three.SetString("PLC1", "DO2_PMode", "1"));

    // The counter starts after the reference file was written, so only the saves of `ini` are
    // counted.
    SaveCounter saves(folder.path());
    CIniFile ini;
    ini.SetPath(path);
    ASSERT_TRUE(ini.Load());
    ASSERT_TRUE(WriteTriggerSetting(ini, 1, 2, 1, 10, 1));
    EXPECT_EQ(saves.count(), 1);
    // One combined save must give the same bytes as the three separate sets made on the reference
    // copy.
    EXPECT_EQ(readFile(path), readFile(reference));
    // The existing DO2_PCycle is changed in place, and the two new keys follow it at the end of
    // [PLC1], before [PLC2].
    const std::string after = "[Device]\r\nCount=2\r\n[PLC1]\r\nName=A\r\nDO2_PCycle=10\r\n"
                              "DO2_Press=1\r\nDO2_PMode=1\r\n[PLC2]\r\nName=B\r\n";
    EXPECT_EQ(readFile(path), after);

    // A board without a section gets one at the end, keys in their order.
    ASSERT_TRUE(WriteTriggerSetting(ini, 3, 16, 0, 0, 0));
    // The total is cumulative, so 2 here means exactly one more save.
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(readFile(path),
              after + "[PLC3]\r\nDO16_Press=0\r\nDO16_PCycle=0\r\nDO16_PMode=0\r\n");
}

TEST(ChannelSettings, NamesAreStoredAsGivenAndReadBack) {
    TempFolder folder;
    const std::string path = folder.file("devconfig.ini");
    writeFile(path, "[PLC1]\r\nName=A\r\n");
    CIniFile ini;
    ini.SetPath(path);
    ASSERT_TRUE(ini.Load());
    // Names are stored as GBK bytes, so the test text is converted before it is written and
    // compared.
    const std::string pump = GbkFromUtf8("水泵:").value();
    ASSERT_TRUE(WriteChannelName(ini, 1, 7, pump));
    ASSERT_TRUE(WriteChannelName(ini, 1, 1, "DO1:"));
    // An empty name still writes its key, as "DO2=".
    ASSERT_TRUE(WriteChannelName(ini, 1, 2, ""));
    EXPECT_EQ(readFile(path), "[PLC1]\r\nName=A\r\nDO7=" + pump + "\r\nDO1=DO1:\r\nDO2=\r\n");
    CIniFile again;
    again.SetPath(path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(ReadChannelName(again, 1, 7), pump);
    EXPECT_EQ(ReadChannelName(again, 1, 2), "");
    // Board 2 has no section, and reading its name gives empty text.
    EXPECT_EQ(ReadChannelName(again, 2, 7), "");
}

TEST(ChannelSettings, ANameIsCheckedInGbkBytesAndWholeCharacters) {
    // The limit is 62 bytes, so the cases sit at 62 and 63 bytes.
    const std::string ascii62(62, 'a');
    std::string han31;
    for (int i = 0; i < 31; ++i) {
        // Each of these characters takes 2 GBK bytes, so 31 of them make 62.
        han31 += "灯";
    }
    const struct {
        const char* what;
        std::string name;
        ChannelNameCheck expected;
    } cases[] = {
        {"empty", "", ChannelNameCheck::Fits},
        {"62 ASCII bytes", ascii62, ChannelNameCheck::Fits},
        {"63 ASCII bytes", ascii62 + "a", ChannelNameCheck::TooLong},
        {"31 Chinese characters are 62 bytes", han31, ChannelNameCheck::Fits},
        {"a Chinese character at the boundary would need bytes 62 and 63",
         std::string(61, 'a') + "灯", ChannelNameCheck::TooLong},
        {"61 bytes and one more ASCII", std::string(61, 'a') + "b", ChannelNameCheck::Fits},
        {"a character GBK has no code for", "灯😀", ChannelNameCheck::NotInGbk},
        {"a line break", "a\nb", ChannelNameCheck::LineBreak},
        {"a tab", "a\tb", ChannelNameCheck::LineBreak},
    };
    // A tab is rejected the same way a newline is, as LineBreak.
    for (const auto& c : cases) {
        EXPECT_EQ(CheckChannelName(c.name), c.expected) << c.what;
    }
    EXPECT_EQ(GbkWidth(han31), 62u);
    // The expected width of 3 counts the ASCII letter as 1 byte and the character GBK cannot
    // encode as 2.
    EXPECT_EQ(GbkWidth("a😀"), 3u);
}

} // namespace
