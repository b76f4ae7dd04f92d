// A tool killed in the middle of saving devconfig.ini leaves the file as it was before
// that save or as it is after it, never a part of either.
#include "pctool/registry/ini_file.h"

#include "tests/pctool/registry/registry_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Big enough that a save takes a while, so the kills land inside writes.
std::string body() {
    std::string lines;
    for (int i = 1; i <= 400; ++i) {
        lines += "[PLC" + std::to_string(i) + "]\r\nName=board-" + std::to_string(i) +
                 "\r\nAddress=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART-if00-port0\r\n";
    }
    return lines;
}

TEST(IniFileSave, AKillDuringSavesNeverLeavesAPartialFile) {
    registrytest::TempFolder folder;
    const std::string path = folder.file("devconfig.ini");
    const std::string versionA = body() + "[Device]\r\nCount=A\r\n";
    const std::string versionB = body() + "[Device]\r\nCount=B\r\n";
    registrytest::writeFile(path, versionA);

    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CIniFile ini;
            ini.SetPath(path);
            if (!ini.Load()) {
                _exit(2);
            }
            for (unsigned n = 0;; ++n) {
                if (!ini.SetString("Device", "Count", n % 2 == 0 ? "B" : "A")) {
                    _exit(3);
                }
            }
        }
        // Wait until the child has saved at least once, then let it run into the middle
        // of a later save: a different moment each round.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (registrytest::readFile(path) != versionB &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 700 * round));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: " << status;

        const std::string after = registrytest::readFile(path);
        EXPECT_TRUE(after == versionA || after == versionB)
            << "round " << round << ": " << after.size() << " bytes";
    }
}

} // namespace
