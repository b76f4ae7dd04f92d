// zelkor-cli as a user runs it against the board simulator, over TCP and over a pty
// serial line: what it prints, what it exits with, and what each of the board's faults
// does to it (never a hang, never a crash).
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace {

using namespace std::chrono_literals;

// The transport handed to zelkor-cli; it is the parameter of the suite below.
enum class Link { Tcp, Serial };

std::vector<std::string> via(const simtest::BoardSim& board, Link link,
                             std::vector<std::string> args) {
    if (link == Link::Tcp) {
        args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(board.tcpPort)});
    } else {
        args.insert(args.begin(), {"--serial", board.serialPath});
    }
    return args;
}

// Runs the built zelkor-cli binary to its exit, passing a 10 s limit.
simtest::Finished zelkor(const std::vector<std::string>& args) {
    return simtest::runToExit(ZELKOR_CLI_PATH, args, 10s);
}

// "DO1: open\nDO2: closed\n..." -> "01..."
std::string outputsOf(const std::string& out) {
    std::string bits;
    // Looks at every ": " in the text and reads the six characters after it. "closed" counts as
    // '1' and anything else as '0', so this only makes sense on an output listing.
    for (std::size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 1)) {
        bits += out.compare(at + 2, 6, "closed") == 0 ? '1' : '0';
    }
    return bits;
}

// Parameterised on Link, so each TEST_P runs once per transport.
class ZelkorCliAgainstBoard : public ::testing::TestWithParam<Link> {};

TEST_P(ZelkorCliAgainstBoard, SwitchesReadsAndSetsTheBoardAsTheConsoleWould) {
    // Three logic records are why info reports 逻辑数:3 and why logic-list prints three lines.
    auto board = simtest::startBoardSim({"--pty", "--records", "3"});
    ASSERT_NE(board.tcpPort, 0);
    ASSERT_FALSE(board.serialPath.empty());
    const Link link = GetParam();

    struct Step {
        std::vector<std::string> command;
        const char* outputs; // DO1 first; nullptr: not a listing of outputs
    };
    // All steps run against one board, so state carries over between them. DO1 is the first
    // character, so "on 3" then "on 16" sets positions 3 and 16.
    const Step steps[] = {
        {{"on", "3"}, "0010000000000000"},  {{"on", "16"}, "0010000000000001"},
        {{"off", "3"}, "0000000000000001"}, {{"all-on"}, "1111111111111111"},
        {{"all-off"}, "0000000000000000"},  {{"status"}, "0000000000000000"},
    };
    for (const auto& s : steps) {
        const auto r = zelkor(via(board, link, s.command));
        EXPECT_EQ(r.exitCode, 0) << s.command[0] << ": " << r.err;
        EXPECT_EQ(outputsOf(r.out), s.outputs) << s.command[0];
        // Each listing must begin with DO1.
        EXPECT_EQ(r.out.rfind("DO1: ", 0), 0u) << r.out;
    }

    const auto set = zelkor(via(board, link, {"set-clock", "2013-05-14T08:30:00"}));
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "同步时间成功!\n");
    const auto info = zelkor(via(board, link, {"info"}));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // Seconds are left open because time passes between the two runs. Month, day and hour print
    // without leading zeros.
    EXPECT_TRUE(std::regex_match(
        info.out,
        std::regex("设备时间 2013-5-14 8:30:[0-9]+,通讯地址:1,逻辑数:3,固件版本:1\\.0\n")))
        << info.out;

    const auto list = zelkor(via(board, link, {"logic-list"}));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // The first record's line must have the full shape and be followed by record 2. The newline
    // count of 3 then pins the list to exactly the three records.
    EXPECT_TRUE(
        std::regex_search(list.out, std::regex("^1\t定时开关\t(执行一次|每天循环)\t继电器:[0-9]+\t"
                                               "[0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+  "
                                               "输出(闭合|断开)\n2\t")))
        << list.out;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3);

    // After clearing, logic-list still exits 0 but prints nothing.
    const auto clear = zelkor(via(board, link, {"clear-logic"}));
    EXPECT_EQ(clear.out, "清空设备逻辑成功!\n");
    const auto empty = zelkor(via(board, link, {"logic-list"}));
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
}

// The name generator turns each parameter into a readable suffix, Tcp or Serial.
INSTANTIATE_TEST_SUITE_P(BothLinks, ZelkorCliAgainstBoard,
                         ::testing::Values(Link::Tcp, Link::Serial), [](const auto& info) {
                             return info.param == Link::Tcp ? "Tcp" : "Serial";
                         });

// What the tool makes of a board that misbehaves, over each link. The tool looks only
// at read replies, so a broken write reply still counts as success; an exception reply
// or one from another slave is a failed read.
TEST(ZelkorCliAgainstFaultyBoard, EveryFaultGivesTheToolsOwnResultWithoutHanging) {
    struct Case {
        const char* fault;
        Link link;
        std::vector<std::string> command;
        int exitCode;
        std::string says; // in stdout on success, stderr on failure
    };
    // The same fault can end differently by command. exception fails status but not clear-logic,
    // because clear-logic only writes and broken write replies are not checked.
    const Case cases[] = {
        {"silent", Link::Tcp, {"status"}, 1, "no valid reply"},
        {"silent", Link::Serial, {"info"}, 1, "读时间出错!"},
        {"silent", Link::Serial, {"set-clock"}, 1, "同步时间失败!"},
        {"silent", Link::Tcp, {"clear-logic"}, 1, "清空设备逻辑失败!"},
        {"late:2500", Link::Tcp, {"on", "3"}, 1, "nothing written"},
        {"late:1500", Link::Serial, {"status"}, 1, "no valid reply"},
        {"bad-crc", Link::Tcp, {"on", "3"}, 1, "nothing written"},
        {"bad-crc", Link::Serial, {"set-clock"}, 0, "同步时间成功!"},
        {"exception", Link::Tcp, {"status"}, 1, "no valid reply"},
        {"exception", Link::Serial, {"on", "3"}, 1, "nothing written"},
        {"exception", Link::Serial, {"clear-logic"}, 0, "清空设备逻辑成功!"},
        {"wrong-slave", Link::Tcp, {"status"}, 1, "no valid reply"},
        {"wrong-slave", Link::Serial, {"on", "3"}, 1, "nothing written"},
        {"wrong-slave", Link::Serial, {"info"}, 1, "读时间出错!"},
        {"extra:4", Link::Serial, {"on", "3"}, 0, "DO3: closed"},
        {"split:30", Link::Tcp, {"status"}, 0, "DO1: open"},
        {"split:30", Link::Serial, {"info"}, 0, "通讯地址:1"},
    };
    for (const auto& c : cases) {
        // A fresh simulator for each case, so one fault never lingers into the next.
        auto board = simtest::startBoardSim({"--pty", "--fault", c.fault});
        const auto start = std::chrono::steady_clock::now();
        const auto r = zelkor(via(board, c.link, c.command));
        const auto took = std::chrono::steady_clock::now() - start;
        // Labels failures, for example "silent status over TCP".
        const std::string what = std::string(c.fault) + " " + c.command[0] +
                                 (c.link == Link::Tcp ? " over TCP" : " over serial");
        EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.out << r.err;
        // The expected text is looked for in stdout on success and in stderr on failure.
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos)
            << what << ": " << r.out << r.err;
        // 6 s is below the 10 s given to runToExit, so a case that runs into that limit still
        // fails here.
        EXPECT_LT(took, 6s) << what;
    }
}

} // namespace
