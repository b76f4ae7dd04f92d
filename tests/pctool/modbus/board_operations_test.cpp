// The board operations against a stand-in board: the frames they put on the wire, the
// waits between request and reply per transport, their results, messages and causes,
// late serial replies, the timer record transfers, and the link lock held across a whole
// operation.
#include "pctool/modbus/board_operations.h"
#include "tests/pctool/modbus/board_fake.h"
#include "tests/pctool/modbus/logic_example.h"
#include "tests/support/captured_log.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using peers::Bytes;
using peers::FakeRegisters;
using peers::hex;
using peers::LinkToBoard;
using peers::ScriptedBoard;
using peers::Transport;

using Operation = std::function<OperationResult(CModbusLink&, std::mutex&)>;

const Bytes kReadOutputs = hex("01 03 00 10 00 02 C5 CE");

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Serial";
}

class OverEitherTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(OverEitherTransport, WorkedOperations) {
    const bool tcp = GetParam() == Transport::Tcp;
    struct Row {
        const char* name;
        FakeRegisters board;
        Operation operation;
        std::vector<Bytes> wire;
        std::vector<int> waitsSerial;
        std::vector<int> waitsTcp;
        bool ok;
        std::string message;
        OperationCause cause = OperationCause::None;
    };
    const std::vector<Row> rows = {
        {"DO1 on from data 00 80 writes 0x8001 as 80 01",
         {{{16, hex("00 80 00 00")}}, {}},
         [](CModbusLink& l, std::mutex& m) { return switchOutput(l, m, 1, 0, true, {}); },
         {kReadOutputs, hex("01 06 00 10 80 01 28 0F")},
         {100, 80},
         {80, 80},
         true,
         ""},
        {"DO9 on from nothing closed writes 01 00",
         {{{16, hex("00 00 00 00")}}, {}},
         [](CModbusLink& l, std::mutex& m) { return switchOutput(l, m, 1, 8, true, {}); },
         {kReadOutputs, hex("01 06 00 10 01 00 89 9F")},
         {100, 80},
         {80, 80},
         true,
         ""},
        {"DO1 off from data 01 80 writes 80 00",
         {{{16, hex("01 80 00 00")}}, {}},
         [](CModbusLink& l, std::mutex& m) { return switchOutput(l, m, 1, 0, false, {}); },
         {kReadOutputs, hex("01 06 00 10 80 00 E9 CF")},
         {100, 80},
         {80, 80},
         true,
         ""},
        {"a DO read that fails writes nothing",
         {{{16, hex("00 80 00 00")}}, {16}},
         [](CModbusLink& l, std::mutex& m) { return switchOutput(l, m, 1, 0, true, {}); },
         {kReadOutputs},
         {100},
         {80},
         false,
         "",
         OperationCause::ReadFailed},
        // Taken as data, the exception's CRC bytes C0 F1 would be written back with DO3.
        {"DO3 on against an exception reply to the read writes nothing",
         {{{16, hex("00 00 00 00")}}, {}, {16}},
         [](CModbusLink& l, std::mutex& m) { return switchOutput(l, m, 1, 2, true, {}); },
         {kReadOutputs},
         {100},
         {80},
         false,
         "",
         OperationCause::ReadFailed},
        {"a pulse-mode channel sends only the 0x50 frame",
         {{{16, hex("00 00 00 00")}}, {}},
         [](CModbusLink& l, std::mutex& m) {
             return switchOutput(l, m, 1, 3, false, {.press = true, .mode = 1, .cycle = 10});
         },
         {hex("01 50 03 01 0A 79 57")},
         {1000},
         {1000},
         true,
         ""},
        {"close all",
         {},
         [](CModbusLink& l, std::mutex& m) { return setAllOutputs(l, m, 1, true); },
         {hex("01 06 00 10 FF FF 89 BF")},
         {80},
         {80},
         true,
         ""},
        {"open all",
         {},
         [](CModbusLink& l, std::mutex& m) { return setAllOutputs(l, m, 1, false); },
         {hex("01 06 00 10 00 00 88 0F")},
         {80},
         {80},
         true,
         ""},
        {"set the clock to 2013-05-14 08:30:00",
         {},
         [](CModbusLink& l, std::mutex& m) {
             return syncDeviceTime(l, m, 1, ClockBlock{2013, 5, 14, 8, 30, 0});
         },
         {hex("01 10 00 70 DD 07 05 0E 08 1E 00 4E 99 00")},
         {300},
         {1000},
         true,
         "同步时间成功!"},
        {"clear the timer records",
         {},
         [](CModbusLink& l, std::mutex& m) { return clearDeviceLogic(l, m, 1); },
         {hex("01 06 00 77 00 01 F8 10")},
         {1000},
         {1000},
         true,
         "清空设备逻辑成功!"},
    };
    for (const Row& row : rows) {
        LinkToBoard b(GetParam(), row.board);
        const OperationResult result = row.operation(b.link, b.lock);
        EXPECT_EQ(result.ok, row.ok) << row.name;
        EXPECT_EQ(result.message, row.message) << row.name;
        EXPECT_EQ(result.cause, row.cause) << row.name;
        EXPECT_EQ(b.recordedPauses(), tcp ? row.waitsTcp : row.waitsSerial) << row.name;
        EXPECT_EQ(b.finish(), row.wire) << row.name;
    }
}

TEST_P(OverEitherTransport, DeviceInfoFillsTheStatusLine) {
    LinkToBoard b(GetParam(),
                  FakeRegisters{{{112, hex("DD 07 05 0E 08 1E 00 00 00 00 00 00 00 00 00 00")},
                                 {118, hex("C8 00 00 00")},
                                 {120, hex("03 00 00 00")},
                                 {121, hex("31 30 00 00")}},
                                {}});
    DeviceInfo info;
    const OperationResult result = readDeviceInfo(b.link, b.lock, 1, info);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(info.clock, "设备时间 2013-5-14 8:30:0");
    EXPECT_EQ(info.address, "-56");
    EXPECT_EQ(info.count, "3");
    EXPECT_EQ(info.version, "1.0");
    EXPECT_EQ(info.statusLine(), "设备时间 2013-5-14 8:30:0,通讯地址:-56,逻辑数:3,固件版本:1.0");
    const int read = GetParam() == Transport::Tcp ? 80 : 100;
    EXPECT_EQ(b.recordedPauses(), (std::vector<int>{300, read, read, read}));
    EXPECT_EQ(b.finish(),
              (std::vector<Bytes>{hex("01 03 00 70 00 08 45 D7"), hex("01 03 00 76 00 02 25 D1"),
                                  hex("01 03 00 78 00 02 44 12"), hex("01 03 00 79 00 02 15 D2")}));
}

INSTANTIATE_TEST_SUITE_P(Board, OverEitherTransport,
                         ::testing::Values(Transport::Tcp, Transport::Serial), transportName);

TEST(DeviceInfo, TheFirstFailedReadEndsTheSequenceWithItsMessage) {
    struct Row {
        std::uint16_t failing;
        const char* message;
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {112, "读时间出错!", 1},
        {118, "读设备地址出错!", 2},
        {120, "读设备记录条数出错!", 3},
        {121, "读固件版本出错!", 4},
    };
    for (const Row& row : rows) {
        LinkToBoard b(Transport::Tcp, FakeRegisters{{{112, Bytes(16, 1)}}, {row.failing}});
        DeviceInfo info{"clock before", "address before", "count before", "version before"};
        const OperationResult result = readDeviceInfo(b.link, b.lock, 1, info);
        EXPECT_FALSE(result.ok) << row.failing;
        EXPECT_EQ(result.message, row.message) << row.failing;
        EXPECT_EQ(info.statusLine(), "clock before,通讯地址:address before,逻辑数:count "
                                     "before,固件版本:version before")
            << row.failing;
        EXPECT_EQ(b.finish().size(), row.requests) << row.failing;
    }
}

TEST(DeviceInfo, TheFirmwareShowsPrintableAsciiAsItIsAndAnyOtherByteAsAQuestionMark) {
    struct Row {
        const char* bytes;
        const char* version;
    };
    const std::vector<Row> rows = {
        {"31 30", "1.0"}, {"00 30", "?.0"}, {"31 00", "1.?"}, {"80 41", "?.A"},
        {"7F 7E", "?.~"}, {"20 1F", " .?"}, {"C8 FF", "?.?"},
    };
    for (const Row& row : rows) {
        LinkToBoard b(Transport::Tcp,
                      FakeRegisters{{{112, Bytes(16, 1)},
                                     {118, hex("01 00 00 00")},
                                     {120, hex("00 00 00 00")},
                                     {121, hex(std::string(row.bytes) + " 00 00")}}});
        DeviceInfo info;
        ASSERT_TRUE(readDeviceInfo(b.link, b.lock, 1, info).ok) << row.bytes;
        EXPECT_EQ(info.version, row.version) << row.bytes;
    }
}

TEST(BoardWrites, AWriteWithoutAnyReplyFailsWithItsMessage) {
    struct Row {
        const char* name;
        Operation operation;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"set clock",
         [](CModbusLink& l, std::mutex& m) {
             return syncDeviceTime(l, m, 1, ClockBlock{2013, 5, 14, 8, 30, 0});
         },
         "同步时间失败!"},
        {"clear records", [](CModbusLink& l, std::mutex& m) { return clearDeviceLogic(l, m, 1); },
         "清空设备逻辑失败!"},
        {"close all", [](CModbusLink& l, std::mutex& m) { return setAllOutputs(l, m, 1, true); },
         ""},
    };
    for (const Row& row : rows) {
        // The board hangs up instead of answering: zero reply bytes.
        LinkToBoard b(Transport::Tcp, [](const Bytes&) { return ScriptedBoard::hangUp(); });
        const OperationResult result = row.operation(b.link, b.lock);
        EXPECT_FALSE(result.ok) << row.name;
        EXPECT_EQ(result.message, row.message) << row.name;
        // The request went out: the board may have applied it.
        EXPECT_EQ(result.cause, OperationCause::WriteUnconfirmed) << row.name;
    }
}

// What a caller can tell the user about a switch that failed: whether the board got the
// write at all.
TEST(SwitchOutput, TheResultSaysWhichStepFailed) {
    const Bytes outputs = peers::readReply(1, hex("00 00 00 00"));
    struct Row {
        const char* name;
        int output;
        ScriptedBoard::Responder board;
        OperationCause cause;
        std::size_t framesSent;
    };
    const std::vector<Row> rows = {
        {"output 17 is refused before anything is sent", 16, FakeRegisters{},
         OperationCause::Refused, 0},
        {"the read is refused", 2, FakeRegisters{{}, {}, {16}}, OperationCause::ReadFailed, 1},
        // Bytes beyond what the read takes are still unread at the write: the connection
        // is taken as broken and the write never leaves.
        {"the write cannot be sent", 2,
         [outputs](const Bytes&) {
             Bytes reply = outputs;
             reply.insert(reply.end(), 8, 0xEE);
             return ScriptedBoard::answer(reply);
         },
         OperationCause::WriteNotSent, 1},
        {"the write is sent but not acknowledged", 2,
         [outputs](const Bytes& request) {
             return request[1] == 0x03 ? ScriptedBoard::answer(outputs) : ScriptedBoard::hangUp();
         },
         OperationCause::WriteUnconfirmed, 2},
        {"the write is acknowledged", 2, FakeRegisters{}, OperationCause::None, 2},
    };
    for (const Row& row : rows) {
        LinkToBoard b(Transport::Tcp, row.board);
        const OperationResult result = switchOutput(b.link, b.lock, 1, row.output, true, {});
        EXPECT_EQ(result.ok, row.cause == OperationCause::None) << row.name;
        EXPECT_EQ(result.cause, row.cause) << row.name;
        EXPECT_EQ(b.finish().size(), row.framesSent) << row.name;
    }
}

TEST(BoardReads, OutputWordAndRecordCountReadLowByteFirstAndSigned) {
    LinkToBoard b(Transport::Tcp,
                  FakeRegisters{{{16, hex("01 80 00 00")}, {120, hex("F6 00 00 00")}}, {}});
    EXPECT_EQ(readOutputs(b.link, b.lock, 1), std::optional<std::uint16_t>(0x8001));
    EXPECT_EQ(readLogicCount(b.link, b.lock, 1), std::optional<int>(-10));

    LinkToBoard failing(Transport::Tcp, FakeRegisters{{}, {16, 120}});
    EXPECT_EQ(readOutputs(failing.link, failing.lock, 1), std::nullopt);
    EXPECT_EQ(readLogicCount(failing.link, failing.lock, 1), std::nullopt);
}

// A board that answers a read after the link gave up on it leaves its reply queued on the
// line. Taken for the next read's answer, its old word is written back by the next switch,
// flipping every output that changed since.
TEST(SerialLateReply, IsNotTakenForTheAnswerToTheNextRequest) {
    std::atomic<int> reads{0};
    peers::LinkOverWire b(Transport::Serial, [&reads](const Bytes& request) {
        if (request[1] != 0x03) {
            return ScriptedBoard::answer(request);
        }
        if (reads++ == 0) {
            // Past the read's 500 ms + 1 ms per byte; DO1..DO8 were closed then.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            return ScriptedBoard::answer(peers::readReply(1, hex("FF 00 00 00")));
        }
        return ScriptedBoard::answer(peers::readReply(1, hex("00 00 00 00")));
    });
    EXPECT_FALSE(switchOutput(b.link, b.lock, 1, 2, true, {}).ok);
    ASSERT_TRUE(b.board.waitForReplies(1, std::chrono::seconds(5)));

    EXPECT_TRUE(switchOutput(b.link, b.lock, 1, 2, true, {}).ok);
    // DO3 alone: 00 04, not the late word's FF with DO3 added.
    EXPECT_EQ(b.finish(),
              (std::vector<Bytes>{kReadOutputs, kReadOutputs, hex("01 06 00 10 00 04 89 CC")}));
}

// A board with `count` in register 120 whose record i is in use for DO(i % 16 + 1).
// `overlong` names a record whose reply carries one byte too many.
ScriptedBoard::Responder recordBoard(std::uint8_t count, int overlong = -1) {
    FakeRegisters registers{{{120, Bytes{count, 0, 0, 0}}}, {}};
    return [registers, overlong](const Bytes& request) {
        if (request[0] != 0xAA) {
            return registers(request);
        }
        const int index = request[2];
        Bytes record(64, 0);
        record[0] = 1;
        record[1] = 3;
        record[11] = static_cast<std::uint8_t>(index % 16 + 1);
        record[63] = static_cast<std::uint8_t>(index);
        if (index == overlong) {
            record.push_back(0xEE);
        }
        return ScriptedBoard::answer(record);
    };
}

TEST(UploadLogic, StoresWhatTheCountAllowsAndNeverMoreThan100) {
    struct Row {
        std::uint8_t countByte;
        std::size_t stored;
    };
    const std::vector<Row> rows = {
        {0x00, 0},   // nothing stored, no block frame
        {0x03, 3},   //
        {0x96, 0},   // 150 reads as -106: a negative count requests nothing
        {0xF6, 0},   // -10
        {0x7F, 100}, // 127, the most a signed byte can say: only the first 100
    };
    for (const Row& row : rows) {
        LinkToBoard b(Transport::Tcp, recordBoard(row.countByte));
        std::vector<LogicRecord> records(5); // an upload starts from an empty table
        std::vector<LogicRecord> dumped;
        std::vector<std::pair<int, int>> steps;
        const OperationResult result = uploadLogic(
            b.link, b.lock, 1, records, [&](const LogicRecord& r) { dumped.push_back(r); },
            [&](int position, int maximum) { steps.emplace_back(position, maximum); });
        const int n = static_cast<int>(row.countByte);
        EXPECT_TRUE(result.ok) << n;
        EXPECT_EQ(result.message, "") << n;
        ASSERT_EQ(records.size(), row.stored) << n;
        EXPECT_EQ(dumped.size(), row.stored) << n;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].bytes[63], i) << n;
            EXPECT_EQ(dumped[i].bytes, records[i].bytes) << n;
        }
        // The bar: 0 once the count is known, i after record i, the end after the last.
        const int maximum = static_cast<int>(row.stored) + 1;
        std::vector<std::pair<int, int>> expectedSteps{{0, maximum}};
        for (int i = 0; i < static_cast<int>(row.stored); ++i) {
            expectedSteps.emplace_back(i, maximum);
        }
        expectedSteps.emplace_back(maximum, maximum);
        EXPECT_EQ(steps, expectedSteps) << n;

        const std::vector<Bytes> wire = b.finish();
        ASSERT_EQ(wire.size(), row.stored + 1) << n;
        EXPECT_EQ(wire[0], hex("01 03 00 78 00 02 44 12"));
        for (std::size_t i = 1; i < wire.size(); ++i) {
            const auto expected = buildLogicReadRequest(static_cast<int>(i - 1));
            EXPECT_EQ(wire[i], Bytes(expected.begin(), expected.end())) << n;
        }
        std::vector<int> waits{80};
        waits.insert(waits.end(), row.stored, 150);
        EXPECT_EQ(b.recordedPauses(), waits) << n;
    }
}

TEST(UploadLogic, AFailedRecordStopsTheUploadAndKeepsTheRecordsBeforeIt) {
    // Record 1 comes with a byte too many: the next request finds it unread, the
    // connection is broken, and record 2 fails.
    LinkToBoard b(Transport::Tcp, recordBoard(3, 1));
    std::vector<LogicRecord> records;
    const OperationResult result = uploadLogic(b.link, b.lock, 1, records, {}, {});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "上传失败!");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].bytes[63], 1);
    EXPECT_EQ(b.finish().size(), 3u); // the count read and records 0 and 1
}

TEST(UploadLogic, ARecordThatDoesNotComeWholeEndsTheUploadThere) {
    struct Row {
        const char* name;
        Transport transport;
        int failing;        // the record whose reply is cut
        std::size_t length; // to this many bytes; 0 = silence
    };
    const std::vector<Row> rows = {
        {"a silent serial board", Transport::Serial, 0, 0},
        {"a serial board silent from record 2", Transport::Serial, 2, 0},
        {"a record cut short", Transport::Serial, 1, 40},
        {"a record cut short over TCP", Transport::Tcp, 1, 63},
    };
    for (const Row& row : rows) {
        const ScriptedBoard::Responder whole = recordBoard(3);
        LinkToBoard b(row.transport, [&](const Bytes& request) {
            ScriptedBoard::Reply reply = whole(request);
            if (request[0] == 0xAA && request[2] == row.failing) {
                reply.bytes.resize(row.length);
            }
            return reply;
        });
        std::vector<LogicRecord> records;
        std::size_t dumped = 0;
        const OperationResult result =
            uploadLogic(b.link, b.lock, 1, records, [&](const LogicRecord&) { ++dumped; }, {});
        EXPECT_TRUE(result.ok) << row.name;
        EXPECT_EQ(result.message, "上传失败!") << row.name;
        const auto kept = static_cast<std::size_t>(row.failing);
        ASSERT_EQ(records.size(), kept) << row.name;
        EXPECT_EQ(dumped, kept) << row.name;
        for (std::size_t i = 0; i < kept; ++i) {
            EXPECT_EQ(records[i].bytes[63], i) << row.name;
        }
        // The count read, the records before the failing one, and that one.
        EXPECT_EQ(b.finish().size(), kept + 2) << row.name;
    }
}

TEST(UploadLogic, AFailedCountReadRequestsNoRecord) {
    LinkToBoard b(Transport::Tcp, FakeRegisters{{}, {120}});
    std::vector<LogicRecord> records(3);
    const OperationResult result = uploadLogic(b.link, b.lock, 1, records, {}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "读逻辑数出错!");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(b.finish().size(), 1u);
}

LogicRecord record(std::uint8_t channel) {
    return workedExampleRule(channel);
}

TEST(DownloadLogic, SendsEachUsedRecordAsItsBlockFrame) {
    LinkToBoard b(Transport::Tcp,
                  [](const Bytes&) { return ScriptedBoard::answer(Bytes(12, 0x5A)); });
    std::vector<std::pair<int, int>> steps;
    const OperationResult result =
        downloadLogic(b.link, b.lock, 1, {record(2), LogicRecord{}, record(3)},
                      [&](int position, int maximum) { steps.emplace_back(position, maximum); });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(b.recordedPauses(), std::vector<int>{100});
    // The bar: 0 at the start, i + 1 after record i, the end after the last.
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    // Only the leading used record: a free slot ends the table.
    std::string zeros51;
    for (int i = 0; i < 51; ++i) {
        zeros51 += " 00";
    }
    EXPECT_EQ(b.finish(), std::vector<Bytes>{hex("55 AA 00 00 01 01 DD 07 05 0E 08 1E 00 00 00 02 "
                                                 "01" +
                                                 zeros51 + " AA 55 00 00")});
}

TEST(DownloadLogic, AFailedRecordStopsTheDownload) {
    // The board hangs up at record 1: its receive gets nothing, and record 2 cannot go out.
    LinkToBoard b(Transport::Tcp, [](const Bytes& frame) {
        return frame[2] == 1 ? ScriptedBoard::hangUp() : ScriptedBoard::answer(Bytes(12, 0));
    });
    const OperationResult result =
        downloadLogic(b.link, b.lock, 1, {record(1), record(2), record(3), record(4)}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "下载失败!");
    EXPECT_EQ(b.finish().size(), 2u);
}

// Boards store a record without always answering it, so silence is no failure; but a
// board that is gone is silent too, and the log is where that must show.
TEST(DownloadLogic, ASilentBoardIsNoFailureButEachSilenceIsLogged) {
    testlog::CapturedLog log;

    LinkToBoard b(Transport::Serial, [](const Bytes&) { return ScriptedBoard::silence(); });
    const OperationResult result = downloadLogic(b.link, b.lock, 1, {record(1), record(2)}, {});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(b.finish().size(), 2u);
    const std::vector<std::string> lines = log.lines();
    for (const char* expected : {"board-ops: record 0: sent, no acknowledgement from the board",
                                 "board-ops: record 1: sent, no acknowledgement from the board"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}

TEST(DownloadLogic, AnEmptyTableSendsNothingAndSucceeds) {
    LinkToBoard b(Transport::Tcp, FakeRegisters{});
    const OperationResult result = downloadLogic(b.link, b.lock, 1, {}, {});
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(b.finish().empty());
}

// An exit asks the transfer to stop; it must end before the next record, not after the
// whole table.
TEST(LogicTransfers, StopBeforeTheNextRecordWhenAsked) {
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        LinkToBoard b(Transport::Tcp, [whole = recordBoard(5)](const Bytes& request) {
            return request[0] == 0x55 ? ScriptedBoard::answer(Bytes(12, 0)) : whole(request);
        });
        int asked = 0;
        // True from the third question on: two records go, the third does not.
        const auto stop = [&] { return ++asked > 2; };
        std::vector<LogicRecord> records;
        const OperationResult result =
            upload
                ? uploadLogic(b.link, b.lock, 1, records, {}, {}, stop)
                : downloadLogic(b.link, b.lock, 1,
                                {record(1), record(2), record(3), record(4), record(5)}, {}, stop);
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(result.ok, upload) << "a download stopped half-way did not send the table";
        if (upload) {
            EXPECT_EQ(records.size(), 2u);
        }
        // The upload's count read, then two block frames.
        EXPECT_EQ(b.finish().size(), upload ? 3u : 2u);
        EXPECT_EQ(asked, 3);
    }
}

// The monitor polls the outputs while a command runs; the lock must keep its polls out
// of the middle of the command's sequence.
TEST(LinkLock, AMonitorPollNeverFallsBetweenTheStepsOfAnOperation) {
    LinkToBoard b(Transport::Tcp, FakeRegisters{{{112, Bytes(16, 1)},
                                                 {118, hex("01 00 00 00")},
                                                 {120, hex("00 00 00 00")},
                                                 {121, hex("31 30 00 00")}},
                                                {}});
    b.link.setPause({}); // real waits, so that the poller has time to push in
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread monitor([&] {
        while (!stop.load()) {
            readOutputs(b.link, b.lock, 1);
            ++polls;
            // Shorter than the monitor's 100 ms, so it is always about to poll again.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DeviceInfo info;
    EXPECT_TRUE(readDeviceInfo(b.link, b.lock, 1, info).ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.store(true);
    monitor.join();

    const std::vector<Bytes> wire = b.finish();
    const auto at = [&](const Bytes& frame) {
        return std::find(wire.begin(), wire.end(), frame) - wire.begin();
    };
    const auto clock = at(hex("01 03 00 70 00 08 45 D7"));
    ASSERT_LT(clock + 3, static_cast<long>(wire.size()));
    EXPECT_EQ(wire[static_cast<std::size_t>(clock + 1)], hex("01 03 00 76 00 02 25 D1"));
    EXPECT_EQ(wire[static_cast<std::size_t>(clock + 2)], hex("01 03 00 78 00 02 44 12"));
    EXPECT_EQ(wire[static_cast<std::size_t>(clock + 3)], hex("01 03 00 79 00 02 15 D2"));
    // The poller ran before and after the command.
    EXPECT_GT(clock, 0);
    EXPECT_EQ(wire.back(), kReadOutputs);
}

} // namespace
