/*
 * Tests the board simulator's command-line parser. A helper builds an argv with a program name in
 * front and hands it to BoardOptions::parse. The tests then check three things: the defaults, that
 * every option lands in its field, and that each bad input gives a usage error whose text names
 * the cause. Parse returns an outcome, the options and an error text together, and the options are
 * read only when the outcome is Run.
 */
#include "sim/board/board_options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::CommandLineOutcome;
using sim::board::BoardFault;
using sim::board::BoardOptions;

// The arguments are taken by value so the program name can be inserted first. The pointers are
// collected only after the insert, because an insert can move the strings and leave earlier c_str
// pointers dangling; args stays alive until parse returns.
BoardOptions::Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zelkor-board-sim");
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    return BoardOptions::parse(static_cast<int>(argv.size()), argv.data());
}

TEST(BoardOptions, DefaultsAreTheRealBoardsOnTcpPort5000) {
    const auto parsed = parse({});
    ASSERT_EQ(parsed.outcome, CommandLineOutcome::Run);
    const BoardOptions& o = parsed.options;
    EXPECT_TRUE(o.tcp);
    // Zero is INADDR_ANY, so by default the board listens on every interface.
    EXPECT_EQ(o.listenAddress, 0u);
    EXPECT_EQ(o.tcpPort, 5000);
    EXPECT_FALSE(o.pty);
    EXPECT_FALSE(o.serialDevice);
    EXPECT_EQ(o.board.address, 1);
    // Firmware is held as two ASCII characters, '1' and '0' by default.
    EXPECT_EQ(o.board.firmware, (std::array<std::uint8_t, 2>{'1', '0'}));
    EXPECT_EQ(o.board.sampleRecords, 0u);
    EXPECT_FALSE(o.board.reportedCount);
    EXPECT_EQ(o.fault.mode(), BoardFault::Mode::None);
    EXPECT_FALSE(o.verbose);
}

TEST(BoardOptions, ReadsEveryOption) {
    const auto parsed = parse({"--listen", "127.0.0.1", "--tcp-port=0", "--pty", "--serial",
                               "/dev/ttyUSB0", "--slave", "247", "--firmware", "2.a", "--records",
                               "100", "--report-count", "255", "--fault", "split:20", "-v"});
    ASSERT_EQ(parsed.outcome, CommandLineOutcome::Run) << parsed.error;
    const BoardOptions& o = parsed.options;
    // The address is kept in network byte order, hence the comparison against htonl.
    EXPECT_EQ(o.listenAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(o.tcpPort, 0);
    EXPECT_TRUE(o.pty);
    EXPECT_EQ(o.serialDevice, "/dev/ttyUSB0");
    EXPECT_EQ(o.board.address, 247);
    // "2.a" is stored without its dot, as the two characters '2' and 'a'.
    EXPECT_EQ(o.board.firmware, (std::array<std::uint8_t, 2>{'2', 'a'}));
    EXPECT_EQ(o.board.sampleRecords, 100u);
    EXPECT_EQ(o.board.reportedCount, 255);
    EXPECT_EQ(o.fault.toString(), "split:20");
    EXPECT_TRUE(o.verbose);

    const auto serialOnly = parse({"--no-tcp", "--pty"});
    ASSERT_EQ(serialOnly.outcome, CommandLineOutcome::Run) << serialOnly.error;
    EXPECT_FALSE(serialOnly.options.tcp);

    // A help flag after otherwise valid options still gives Help rather than Run.
    EXPECT_EQ(parse({"--pty", "-h"}).outcome, CommandLineOutcome::Help);
}

// Each row pairs bad arguments with a piece of text the error must contain. Taken together, 0 and
// 248 being refused while 247 is accepted bound --slave to 1..247.
TEST(BoardOptions, RefusesMistakesWithAReason) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--slave", "0"}, "--slave"},           {{"--slave", "248"}, "--slave"},
        {{"--slave"}, "needs a value"},          {{"--firmware", "10"}, "--firmware"},
        {{"--firmware", "1.0.1"}, "--firmware"}, {{"--firmware", "1. "}, "--firmware"},
        {{"--records", "101"}, "--records"},     {{"--report-count", "256"}, "--report-count"},
        {{"--tcp-port", "65536"}, "--tcp-port"}, {{"--listen", "localhost"}, "--listen"},
        {{"--serial", ""}, "--serial"},          {{"--fault", "slow"}, "--fault"},
        {{"--pty=yes"}, "takes no value"},       {{"--no-tcp"}, "no link"},
        {{"--baud", "9600"}, "unknown option"},
    };
    // SCOPED_TRACE tags any failure with the row's first argument, so the report shows which row
    // broke.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.front());
        const auto parsed = parse(row.args);
        EXPECT_EQ(parsed.outcome, CommandLineOutcome::UsageError);
        EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    }
}

} // namespace
