// The upload's dump file on its own: whole records only when the disk refuses more, and
// a link planted under its name left alone.
#include "pctool/shell/logic_dump.h"
#include "tests/support/captured_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, because
// the stream then gives no characters.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte of the record holds the given value, so the file's contents show which of the
// appended records reached it and which did not.
LogicRecord recordFilledWith(std::uint8_t byte) {
    LogicRecord r;
    r.bytes.fill(byte);
    return r;
}

class LogicDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so after the call the array holds the name of the
        // directory it created. Each test gets its own fresh directory.
        char pattern[] = "/tmp/logic-dump-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    // Collects the log lines written during each test, so a test can count how often a message
    // appears.
    testlog::CapturedLog log_;
};

TEST_F(LogicDumpTest, AFullDiskLeavesTheRecordsWrittenWholeAndIsLoggedOnce) {
    // The file may grow to 100 bytes: the second record is cut off part-way.
    rlimit before{};
    // The limit in force is saved so it can be put back before the checks run.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // test process. The old handler is kept so it can be restored.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so raising the soft limit
    // back later succeeds.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        // The inner block ends the dump's lifetime while the limit is still low, so closing the
        // file happens under the same limit.
        LogicDump dump;
        ASSERT_TRUE(dump.Open(1, dir_.string()));
        for (std::uint8_t b : {0x11, 0x22, 0x33}) {
            dump.Append(recordFilledWith(b));
        }
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, oldHandler);

    // Only the first record is whole. The part of the second that fit is not kept, and the third
    // adds nothing.
    EXPECT_EQ(contents(dir_ / "temp1"), std::string(kLogicRecordSize, '\x11'));
    // The second and third appends are both refused, yet only one log line mentions the write.
    EXPECT_EQ(log_.count(": writing"), 1);
}

TEST_F(LogicDumpTest, ALinkUnderTheDumpsNameIsNotFollowed) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep me";
    fs::create_directory(dir_ / "program");
    // The link stands where board 2's dump would go beside the program.
    fs::create_symlink(victim, dir_ / "program" / "temp2");
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    // The value is copied because the pointer from getenv need not stay valid after the next
    // setenv.
    const std::string saved = oldCache ? oldCache : "";
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    {
        LogicDump dump;
        ASSERT_TRUE(dump.Open(2, (dir_ / "program").string()));
        // Because a link occupies the name, the dump is placed in the program's subfolder under
        // XDG_CACHE_HOME.
        EXPECT_EQ(dump.path(), (dir_ / "cache" / "zelkor" / "temp2").string());
        dump.Append(recordFilledWith(0x44));
    }
    if (oldCache) {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(contents(victim), "keep me");
    // 0x44 is the ASCII code of 'D', so the string is the single record appended above.
    EXPECT_EQ(contents(dir_ / "cache" / "zelkor" / "temp2"), std::string(kLogicRecordSize, 'D'));
    // The subfolder the dump created in the cache home is open to its owner only.
    EXPECT_EQ(fs::status(dir_ / "cache" / "zelkor").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(LogicDumpTest, AnInstalledProgramKeepsItsDumpsOutOfItsInstallFolder) {
    fs::create_directories(dir_ / "usr" / "bin");
    fs::create_directories(dir_ / "build" / "bin");
    fs::create_directory_symlink(dir_ / "usr" / "bin", dir_ / "bin"); // /bin -> /usr/bin
    // The build's install folder and the .deb's.
    const std::vector<std::string> installed = {(dir_ / "usr" / "local" / "bin").string(),
                                                (dir_ / "usr" / "bin").string()};
    fs::create_directories(dir_ / "usr" / "local" / "bin");
    struct Case {
        fs::path executableFolder;
        std::string besideProgram;
    };
    // Installed folders yield an empty result, whether named directly or reached through the
    // linked bin. So does an empty folder. Any other folder comes back unchanged as the place for
    // the dump.
    const Case cases[] = {
        {dir_ / "usr" / "bin", ""},
        {dir_ / "bin", ""},
        {dir_ / "usr" / "local" / "bin", ""},
        {dir_ / "build" / "bin", (dir_ / "build" / "bin").string()},
        {"", ""},
    };
    for (const auto& c : cases) {
        // On a failure, the case's folder is printed beside the message.
        EXPECT_EQ(LogicDump::FolderBesideProgram(c.executableFolder.string(), installed),
                  c.besideProgram)
            << c.executableFolder;
    }
}

} // namespace
