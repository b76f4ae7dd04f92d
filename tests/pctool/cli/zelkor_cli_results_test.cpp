// zelkor-cli against scripted boards (a pty or 127.0.0.1): what it says when a step of a
// switch fails, so that a user knows whether the board got the write, and which timer
// records logic-list shows.
#include "tests/pctool/modbus/test_peers.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peers::Bytes;
using peers::hex;
using peers::ScriptedBoard;
using Transport = ScriptedBoard::Transport;

const Bytes kReadOutputs = hex("01 03 00 10 00 02 C5 CE");
const Bytes kWriteDo3 = hex("01 06 00 10 00 04 89 CC");

simtest::Finished zelkorAgainst(const ScriptedBoard& board, Transport transport,
                                std::vector<std::string> args) {
    if (transport == Transport::Tcp) {
        args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(board.port())});
    } else {
        args.insert(args.begin(), {"--serial", board.serialPath()});
    }
    return simtest::runToExit(ZELKOR_CLI_PATH, args, 10s);
}

TEST(ZelkorCliResults, AFailedSwitchSaysWhetherTheWriteWasSent) {
    const Bytes outputs = peers::readReply(1, hex("00 00 00 00"));
    struct Row {
        const char* name;
        Transport transport;
        ScriptedBoard::Responder board;
        std::string says;
        std::vector<Bytes> wire;
    };
    const std::vector<Row> rows = {
        {"the board refuses the read",
         Transport::Serial,
         [](const Bytes&) { return ScriptedBoard::answer(hex("01 83 02 C0 F1")); },
         "no valid reply to the read; nothing written",
         {kReadOutputs}},
        // Bytes beyond what the read takes are still unread at the write: the TCP link
        // takes the connection as broken, and the write never leaves.
        {"the write cannot be sent",
         Transport::Tcp,
         [outputs](const Bytes&) {
             Bytes reply = outputs;
             reply.insert(reply.end(), 8, 0xEE);
             return ScriptedBoard::answer(reply);
         },
         "the request could not be sent; nothing written",
         {kReadOutputs}},
        {"the write is sent but not acknowledged",
         Transport::Serial,
         [outputs](const Bytes& request) {
             return request[1] == 0x03 ? ScriptedBoard::answer(outputs) : ScriptedBoard::silence();
         },
         "the write was sent but the board did not confirm it; it may have been applied",
         {kReadOutputs, kWriteDo3}},
    };
    for (const Row& row : rows) {
        ScriptedBoard board(row.transport, row.board);
        const auto r = zelkorAgainst(board, row.transport, {"on", "3"});
        EXPECT_EQ(r.exitCode, 1) << row.name;
        EXPECT_EQ(r.out, "") << row.name;
        EXPECT_EQ(r.err, row.says + "\n") << row.name;
        EXPECT_EQ(board.finish(), row.wire) << row.name;
    }
}

TEST(ZelkorCliResults, LogicListShowsTheRecordsUpToTheFirstFreeSlot) {
    // Four records reported; the third is a free slot.
    ScriptedBoard board(Transport::Tcp, [](const Bytes& request) {
        if (request[0] != 0xAA) {
            return ScriptedBoard::answer(peers::readReply(1, hex("04 00 00 00")));
        }
        Bytes record(64, 0);
        record[0] = request[2] == 2 ? 0 : 1;
        record[1] = 1;
        record[2] = 0xDD; // 2013
        record[3] = 0x07;
        record[4] = 5;
        record[5] = 14;
        record[11] = static_cast<std::uint8_t>(request[2] + 1);
        record[12] = 1;
        return ScriptedBoard::answer(record);
    });
    const auto r = zelkorAgainst(board, Transport::Tcp, {"logic-list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\t定时开关\t执行一次\t继电器:1\t2013-5-14 0:0:0  输出闭合\n"
                     "2\t定时开关\t执行一次\t继电器:2\t2013-5-14 0:0:0  输出闭合\n");
    // Every record the board reported was read, as the logic list's upload does.
    EXPECT_EQ(board.finish().size(), 5u);
}

} // namespace
