/*
 * Checks parseZelkorCli on whitespace-split command lines. A line it accepts gives options holding
 * the transport, slave, verbosity, command and that command's arguments. A line it refuses gives
 * no options and a non-empty error. --help sets helpRequested instead.
 */
#include "pctool/cli/zelkor_cli_options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits on whitespace with operator>>, with no quoting, so "2013-05-14 08:30:00" arrives as two
// separate words; the refused case below relies on exactly that.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

TEST(ZelkorCliOptions, TransportsCommandsAndTheirArguments) {
    using C = ZelkorCliOptions::Command;
    // One line sets every field at once; pulse takes output, level and period in that order. 255
    // is the largest period accepted, since 256 is refused below.
    const auto tcp = parseZelkorCli(words("--tcp 127.0.0.1:5020 --slave 7 -v pulse 16 1 255"));
    ASSERT_TRUE(tcp.options) << tcp.error;
    EXPECT_EQ(tcp.options->tcpHost, "127.0.0.1");
    EXPECT_EQ(tcp.options->tcpPort, 5020);
    EXPECT_EQ(tcp.options->slave, 7);
    EXPECT_TRUE(tcp.options->verbose);
    EXPECT_EQ(tcp.options->command, C::Pulse);
    EXPECT_EQ(tcp.options->output, 16);
    EXPECT_EQ(tcp.options->level, 1);
    EXPECT_EQ(tcp.options->period, 255);
    // Without --fast the flag stays off.
    EXPECT_FALSE(tcp.options->fast);
    // --fast is accepted before the transport, after it, and alongside --device.
    for (const char* line : {"--fast --tcp b status", "--serial 1 --fast on 3",
                             "--device 泵房 -v --fast logic-list"}) {
        const auto fast = parseZelkorCli(words(line));
        ASSERT_TRUE(fast.options) << line << ": " << fast.error;
        EXPECT_TRUE(fast.options->fast) << line;
    }

    // With --serial the TCP port still holds its default of 5000. The date is parsed into fields
    // rather than kept as text.
    const auto serial = parseZelkorCli(words("--serial /dev/pts/3 set-clock 2013-05-14T08:30:00"));
    ASSERT_TRUE(serial.options) << serial.error;
    EXPECT_EQ(serial.options->serialPort, "/dev/pts/3");
    EXPECT_EQ(serial.options->tcpPort, 5000);
    ASSERT_TRUE(serial.options->clock);
    EXPECT_EQ(serial.options->clock->year, 2013);
    EXPECT_EQ(serial.options->clock->minute, 30);

    // Every command word maps to its own enum value. devices needs no transport, and --device
    // stands in as a transport for the others.
    struct Case {
        const char* line;
        C command;
    };
    for (const Case& c :
         {Case{"--tcp b status", C::Status}, Case{"--tcp b on 3", C::On},
          Case{"--tcp b off 16", C::Off}, Case{"--tcp b all-on", C::AllOn},
          Case{"--tcp b all-off", C::AllOff}, Case{"--serial 1 info", C::Info},
          Case{"--serial 1 set-clock", C::SetClock}, Case{"--serial 1 clear-logic", C::ClearLogic},
          Case{"--serial 1 logic-list", C::LogicList}, Case{"devices", C::Devices},
          Case{"--device 泵房 on 2", C::On}}) {
        const auto r = parseZelkorCli(words(c.line));
        ASSERT_TRUE(r.options) << c.line << ": " << r.error;
        EXPECT_EQ(r.options->command, c.command) << c.line;
    }
    // set-clock without a time is accepted and leaves clock empty.
    EXPECT_FALSE(parseZelkorCli(words("--serial 1 set-clock")).options->clock.has_value());

    // A named board fills deviceName and configDir, and leaves both transport fields unset.
    const auto named = parseZelkorCli(words("--config-dir /srv/boards --device 泵房 status"));
    ASSERT_TRUE(named.options) << named.error;
    EXPECT_EQ(named.options->deviceName, "泵房");
    EXPECT_EQ(named.options->configDir, "/srv/boards");
    EXPECT_FALSE(named.options->tcpHost || named.options->serialPort);
}

TEST(ZelkorCliOptions, MistakesAreRefusedBeforeAnyPortIsOpened) {
    // Refused lines cover missing, doubled or half-given transports, missing or extra command
    // arguments, outputs outside 1..16, pulse level 2 and periods 0 and 256, port 0, empty host,
    // slave 256, and impossible or out-of-range dates. They also cover --device with --tcp or
    // --slave, and devices with any transport, slave, --fast or argument.
    for (const char* line : {"status",
                             "--fast devices",
                             "--tcp a --serial 1 status",
                             "--tcp a",
                             "--tcp a toggle",
                             "--tcp a on",
                             "--tcp a on 0",
                             "--tcp a on 17",
                             "--tcp a on x",
                             "--tcp a status 1",
                             "--tcp a pulse 1 2 5",
                             "--tcp a pulse 1 1 0",
                             "--tcp a pulse 1 1 256",
                             "--tcp a pulse 1",
                             "--tcp a:0 status",
                             "--tcp :5000 status",
                             "--tcp a:x status",
                             "--tcp a --slave 256 status",
                             "--tcp a set-clock 2013-02-29T00:00:00",
                             "--tcp a set-clock 2013-05-14 08:30:00",
                             "--tcp a set-clock 2013-13-01T00:00:00",
                             "--tcp a set-clock 2013-05-14T24:00:00",
                             "--tcp a set-clock 1999-05-14T08:30:00",
                             "--tcp a --bogus status",
                             "--serial",
                             "--device a --tcp b status",
                             "--device a --slave 3 status",
                             "--device",
                             "--config-dir",
                             "--tcp a devices",
                             "--device a devices",
                             "--slave 2 devices",
                             "devices 1"}) {
        const auto r = parseZelkorCli(words(line));
        EXPECT_FALSE(r.options) << '"' << line << '"';
        EXPECT_FALSE(r.error.empty()) << '"' << line << '"';
    }
    // 2012 is a leap year, so the Feb 29 refused for 2013 is accepted here.
    EXPECT_TRUE(parseZelkorCli(words("--tcp a set-clock 2012-02-29T23:59:59")).options);
    EXPECT_TRUE(parseZelkorCli(words("--help")).helpRequested);
}

} // namespace
