// zelkor-cli on the boards of devconfig.ini: the list as the tool loads it, the file it
// falls back on when the working directory has none, and a board named with --device
// reached with the file's mode, address and slave against the board simulator (through a
// /dev/serial/by-id style link too). The file is only ever read.
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// GBK bytes of 泵房 and 一号, as the Windows tool writes them.
const std::string kPumpRoomGbk = "\xB1\xC3\xB7\xBF";
const std::string kNumberOneGbk = "\xD2\xBB\xBA\xC5";

class ConfigFolder {
public:
    ConfigFolder() {
        char pattern[] = "/tmp/zelkor-cli-registry-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ConfigFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file() const { return path_ + "/devconfig.ini"; }
    void write(const std::string& bytes) const {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    struct timespec modified() const {
        struct stat st {};
        stat(file().c_str(), &st);
        return st.st_mtim;
    }

private:
    std::string path_;
};

simtest::Finished zelkor(const std::vector<std::string>& args) {
    return simtest::runToExit(ZELKOR_CLI_PATH, args, 10s);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(ZelkorCliRegistry, DevicesListsTheBoardsInFileOrderInUtf8) {
    ConfigFolder folder;
    folder.write("[Device]\r\nCount=4\r\nAutoLink=1\r\n"
                 "[PLC1]\r\nName=" +
                 kPumpRoomGbk +
                 "\r\nAddress=192.168.1.7\r\nComMode=1\r\n"
                 "ComAddr=2\r\n"
                 "[ PLC2 ]\r\n Name = " +
                 kNumberOneGbk +
                 " \r\nAddress=3\r\nComMode=2\r\n"
                 "[PLC3]\r\nName=usb\r\nAddress=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\r\n"
                 "ComMode=3\r\nComAddr=12\r\nDO1=" +
                 kPumpRoomGbk +
                 "\r\n"
                 "[PLC4]\r\nName=old\r\n");
    const std::string before = folder.read();
    const auto stamp = folder.modified();
    const std::string expected = "1\t泵房\twifi\t192.168.1.7\t2\n"
                                 "2\t一号\trs485\t3\t1\n"
                                 "3\tusb\trs232\t/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\t12\n"
                                 "4\told\t0\t\t1\n";

    const auto listed = zelkor({"--config-dir", folder.path(), "devices"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, expected);

    // Without --config-dir: the working directory, as for the tool.
    simtest::Finished here;
    {
        const auto old = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        here = zelkor({"devices"});
        std::filesystem::current_path(old);
    }
    EXPECT_EQ(here.out, expected);

    EXPECT_EQ(folder.read(), before);
    EXPECT_TRUE(sameTime(folder.modified(), stamp));

    // No file: an empty list, and no file made.
    ConfigFolder empty;
    const auto none = zelkor({"--config-dir", empty.path(), "devices"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_FALSE(std::filesystem::exists(empty.file()));
}

// Sets or clears environment variables and the working directory for one case, and puts
// back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment() : cwd_(std::filesystem::current_path()) {}
    ~ScopedEnvironment() {
        std::filesystem::current_path(cwd_);
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    void enter(const std::string& folder) { std::filesystem::current_path(folder); }

private:
    std::filesystem::path cwd_;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string oneBoard(const std::string& name) {
    return "[Device]\r\nCount=1\r\n[PLC1]\r\nName=" + name + "\r\nAddress=/nonexistent/" + name +
           "\r\nComMode=2\r\nComAddr=1\r\n";
}

// Without --config-dir, a working directory with no devconfig.ini sends zelkor-cli to the
// file of zelkor started from the desktop menu ($XDG_CONFIG_HOME/zelkor, ~/.config/zelkor
// when that is unset or empty), for the list and for --device alike. The working
// directory's file and --config-dir always win; no file anywhere is an empty list.
TEST(ZelkorCliRegistry, WithoutAFileHereTheMenusZelkorFolderIsRead) {
    enum class Xdg { Set, Empty, Unset, Relative };
    // A file here without boards is what zelkor started here once leaves behind.
    enum class Here { None, NoBoards, Board };
    struct Row {
        const char* what;
        Here here;
        bool menuHasFile;
        Xdg xdg;
        bool configDirGiven;
        const char* expected; // the board listed, "" for none
    };
    const Row rows[] = {
        {"a file here wins", Here::Board, true, Xdg::Set, false, "here"},
        {"only the menu's folder has one", Here::None, true, Xdg::Set, false, "menu"},
        {"the file here has no boards", Here::NoBoards, true, Xdg::Set, false, "menu"},
        {"XDG_CONFIG_HOME empty: ~/.config/zelkor", Here::None, true, Xdg::Empty, false, "menu"},
        {"XDG_CONFIG_HOME unset: ~/.config/zelkor", Here::None, true, Xdg::Unset, false, "menu"},
        {"XDG_CONFIG_HOME relative: ~/.config/zelkor", Here::None, true, Xdg::Relative, false,
         "menu"},
        {"neither has one", Here::None, false, Xdg::Set, false, ""},
        {"--config-dir wins over both", Here::Board, true, Xdg::Set, true, "named"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ConfigFolder here;
        ConfigFolder home;
        ConfigFolder named;
        named.write(oneBoard("named"));
        if (r.here == Here::Board) {
            here.write(oneBoard("here"));
        } else if (r.here == Here::NoBoards) {
            here.write("");
        }
        // Under XDG_CONFIG_HOME when set, else under ~/.config.
        const std::string base =
            r.xdg == Xdg::Set ? home.path() + "/xdg" : home.path() + "/.config";
        const std::string menu = base + "/zelkor";
        std::filesystem::create_directories(menu);
        if (r.menuHasFile) {
            std::ofstream(menu + "/devconfig.ini", std::ios::binary) << oneBoard("menu");
        }

        ScopedEnvironment env;
        env.set("HOME", home.path());
        env.set("XDG_CONFIG_HOME", r.xdg == Xdg::Set        ? std::optional<std::string>(base)
                                   : r.xdg == Xdg::Empty    ? std::optional<std::string>("")
                                   : r.xdg == Xdg::Relative ? std::optional<std::string>("xdg")
                                                            : std::nullopt);
        env.enter(here.path());
        std::vector<std::string> folder;
        if (r.configDirGiven) {
            folder = {"--config-dir", named.path()};
        }
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), folder.begin(), folder.end());
            return zelkor(args);
        };

        const auto listed = with({"devices"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        const std::string expected = std::string(r.expected);
        EXPECT_EQ(listed.out, expected.empty() ? ""
                                               : "1\t" + expected + "\trs485\t/nonexistent/" +
                                                     expected + "\t1\n");

        // --device finds the board in the same file: the open fails on its address.
        const auto device = with({"--device", expected.empty() ? "menu" : expected, "status"});
        EXPECT_EQ(device.exitCode, 1);
        if (expected.empty()) {
            EXPECT_NE(device.err.find("no board named \"menu\""), std::string::npos) << device.err;
        } else {
            EXPECT_EQ(device.err,
                      "连接设备出错！ no such serial port: /nonexistent/" + expected + "\n");
        }
        // Only read: no file is made where there was none.
        EXPECT_EQ(std::filesystem::exists(here.file()), r.here != Here::None);
    }
}

TEST(ZelkorCliRegistry, DeviceReachesTheBoardWithTheFilesSerialPortAndSlave) {
    auto board = simtest::startBoardSim({"--pty", "--slave", "9"});
    ASSERT_FALSE(board.serialPath.empty());
    ConfigFolder folder;
    // Two names for the one board: the second with a slave address it does not answer to.
    folder.write("[Device]\r\nCount=2\r\n"
                 "[PLC1]\r\nName=" +
                 kPumpRoomGbk + "\r\nAddress=" + board.serialPath +
                 "\r\nComMode=2\r\nComAddr=9\r\n"
                 "[PLC2]\r\nName=other\r\nAddress=" +
                 board.serialPath + "\r\nComMode=3\r\nComAddr=4\r\n");
    const std::string before = folder.read();
    const auto stamp = folder.modified();

    const auto on = zelkor({"--config-dir", folder.path(), "--device", "泵房", "on", "2"});
    EXPECT_EQ(on.exitCode, 0) << on.err;
    EXPECT_NE(on.out.find("DO2: closed"), std::string::npos) << on.out;

    const auto wrongSlave = zelkor({"--config-dir", folder.path(), "--device", "other", "status"});
    EXPECT_EQ(wrongSlave.exitCode, 1);
    EXPECT_NE(wrongSlave.err.find("no valid reply"), std::string::npos) << wrongSlave.err;

    const auto unknown = zelkor({"--config-dir", folder.path(), "--device", "泵", "status"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no board named \"泵\""), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");

    EXPECT_EQ(folder.read(), before);
    EXPECT_TRUE(sameTime(folder.modified(), stamp));
}

// A board whose section says FastTiming=1 is read reply-driven without --fast; one without
// the key waits the fixed 100 ms unless --fast is given. -v shows how long each reply took.
TEST(ZelkorCliRegistry, DeviceTakesTheBoardsFastTimingAndFastAddsIt) {
    auto board = simtest::startBoardSim({"--pty"});
    ASSERT_FALSE(board.serialPath.empty());
    ConfigFolder folder;
    folder.write("[Device]\r\nCount=2\r\n"
                 "[PLC1]\r\nName=fast\r\nAddress=" +
                 board.serialPath +
                 "\r\nComMode=3\r\nComAddr=1\r\nFastTiming=1\r\n"
                 "[PLC2]\r\nName=fixed\r\nAddress=" +
                 board.serialPath + "\r\nComMode=3\r\nComAddr=1\r\n");
    const auto replyMs = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--config-dir", folder.path(), "-v"});
        const auto r = zelkor(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.err, m, std::regex("\\(([0-9]+\\.[0-9]{2}) ms after")))
            << r.err;
        return m.empty() ? -1.0 : std::stod(m[1].str());
    };
    // The fixed read waits 100 ms and then the 100 ms gap that ends a short reply.
    EXPECT_LT(replyMs({"--device", "fast", "status"}), 50.0);
    EXPECT_GE(replyMs({"--device", "fixed", "status"}), 100.0);
    EXPECT_LT(replyMs({"--device", "fixed", "--fast", "status"}), 50.0);
}

// A USB adapter is best named by its stable /dev/serial/by-id link: the link is followed
// whether it is given with --serial or stands in devconfig.ini for --device.
TEST(ZelkorCliRegistry, AByIdLinkReachesTheBoard) {
    auto board = simtest::startBoardSim({"--pty"});
    ASSERT_FALSE(board.serialPath.empty());
    ConfigFolder folder;
    const std::string byId = folder.path() + "/serial/by-id";
    std::filesystem::create_directories(byId);
    const std::string link = byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    std::filesystem::create_symlink(board.serialPath, link);
    folder.write("[Device]\r\nCount=1\r\n[PLC1]\r\nName=usb\r\nAddress=" + link +
                 "\r\nComMode=3\r\nComAddr=1\r\n");

    const auto serial = zelkor({"--serial", link, "on", "5"});
    EXPECT_EQ(serial.exitCode, 0) << serial.err;
    EXPECT_NE(serial.out.find("DO5: closed"), std::string::npos) << serial.out;

    const auto device = zelkor({"--config-dir", folder.path(), "--device", "usb", "off", "5"});
    EXPECT_EQ(device.exitCode, 0) << device.err;
    EXPECT_NE(device.out.find("DO5: open"), std::string::npos) << device.out;
}

TEST(ZelkorCliRegistry, DeviceRefusesASlaveAddressNoSingleBoardHas) {
    ConfigFolder folder;
    folder.write("[Device]\r\nCount=1\r\n[PLC1]\r\nName=b\r\nAddress=1\r\nComMode=2\r\n"
                 "ComAddr=0\r\n");
    const auto r = zelkor({"--config-dir", folder.path(), "--device", "b", "all-on"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("communication address 0"), std::string::npos) << r.err;
}

// A Wi-Fi board's address in the file carries no port: the boards' own 5000, so only
// inside the test namespace.
TEST(ZelkorCliRegistry, DeviceReachesAWifiBoardOnPort5000) {
    const char* ns = std::getenv("AMPRYX_NETNS");
    if (ns == nullptr || std::string(ns) != "1") {
        GTEST_SKIP() << "port 5000 only inside scripts/netns (AMPRYX_NETNS=1)";
    }
    auto board = simtest::startBoardSim({"--tcp-port", "5000", "--slave", "3"});
    ASSERT_EQ(board.tcpPort, 5000);
    ConfigFolder folder;
    folder.write("[Device]\r\nCount=1\r\n[PLC1]\r\nName=wifi\r\nAddress=127.0.0.1\r\n"
                 "ComMode=1\r\nComAddr=3\r\n");
    const auto r = zelkor({"--config-dir", folder.path(), "--device", "wifi", "on", "16"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("DO16: closed"), std::string::npos) << r.out;
}

} // namespace
