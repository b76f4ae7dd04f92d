// GBK text of the file and the serial ports the device dialog offers.
#include "pctool/platform/gbk_text.h"
#include "pctool/registry/serial_ports.h"

#include "tests/pctool/registry/registry_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Both directions return nullopt instead of guessing. An emoji has no GBK form, a lone "\xC3" is
// not valid UTF-8, and "A\x81" ends with a GBK lead byte that has no trail byte. The lossy reader
// instead puts U+FFFD in place of each byte it cannot read and keeps the bytes around it.
TEST(GbkText, ConvertsBothWaysAndRefusesWhatGbkCannotHold) {
    EXPECT_EQ(GbkFromUtf8("继电器1"), std::optional<std::string>("\xBC\xCC\xB5\xE7\xC6\xF7"
                                                                 "1"));
    EXPECT_EQ(Utf8FromGbk("\xD2\xBB\xBA\xC5"), std::optional<std::string>("一号"));
    EXPECT_EQ(GbkFromUtf8("😀"), std::nullopt);
    EXPECT_EQ(GbkFromUtf8("\xC3"), std::nullopt);
    EXPECT_EQ(Utf8FromGbk("A\x81"), std::nullopt);
    EXPECT_EQ(Utf8FromGbkLossy("A\xFF"
                               "B"),
              "A\xEF\xBF\xBD"
              "B");
    // Empty text fits GBK; text with a character GBK lacks does not.
    EXPECT_TRUE(FitsGbk(""));
    EXPECT_FALSE(FitsGbk("😀"));
}

// ListSerialPorts takes the dev and sys roots as arguments, so the test can build fake trees. A
// ttyS node counts only when its sys type file is not 0. tty1 and console are never offered. Links
// under serial/by-id come first, and numbers sort by value, so ttyUSB2 comes before ttyUSB10.
TEST(SerialPorts, ListsAdaptersUartsAndStableLinksInNumberOrder) {
    registrytest::TempFolder root;
    const std::string dev = root.file("dev");
    const std::string sys = root.file("sys");
    std::filesystem::create_directories(dev + "/serial/by-id");
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS12", "tty1",
                             "console", "serial/by-id/usb-FTDI_A50-if00-port0"}) {
        registrytest::writeFile(dev + "/" + name, "");
    }
    // ttyS0 and ttyS12 have a UART behind them, ttyS1 is an empty node.
    for (const auto& [name, type] :
         {std::pair{"ttyS0", "4\n"}, {"ttyS1", "0\n"}, {"ttyS12", "4\n"}}) {
        std::filesystem::create_directories(sys + "/" + name);
        registrytest::writeFile(sys + "/" + name + "/type", type);
    }
    EXPECT_EQ(ListSerialPorts(dev, sys),
              (std::vector<std::string>{dev + "/serial/by-id/usb-FTDI_A50-if00-port0",
                                        dev + "/ttyACM0", dev + "/ttyS0", dev + "/ttyS12",
                                        dev + "/ttyUSB2", dev + "/ttyUSB10"}));
    // A dev root that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ListSerialPorts(root.file("none"), sys).empty());
}

} // namespace
