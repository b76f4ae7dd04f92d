// The frames the tool builds and the reply test, against worked examples written out
// byte for byte (CRCs computed independently of the code under test).
#include "pctool/modbus/logic_record.h"
#include "pctool/modbus/modbus_frames.h"
#include "tests/pctool/modbus/logic_example.h"
#include "tests/pctool/modbus/test_peers.h"

#include "common/crc16_modbus.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

using peers::Bytes;
using peers::hex;

// Runs a builder over a buffer of `capacity` bytes and trims the result to the length the builder
// returns, so each row compares exactly the bytes the builder reports as written.
Bytes built(std::size_t capacity, const std::function<std::size_t(std::uint8_t*)>& build) {
    // Filled with a marker first: the builders must zero what they do not set.
    Bytes out(capacity, 0xEE);
    out.resize(build(out.data()));
    return out;
}

// Copies a fixed-size frame into Bytes so that the timer-record builders, which return arrays,
// compare like the others.
template <std::size_t N> Bytes asBytes(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// The worked timer rule on its default channel, 2.
LogicRecord exampleRecord() {
    return workedExampleRule();
}

// Each row pairs a built frame with its bytes written out by hand. A mismatch is reported under
// the row's name and the loop goes on to the next row.
TEST(ModbusFrames, WorkedFrames) {
    // The payload for the set-clock row. Only the first seven bytes appear in the expected frame,
    // after the 4-byte header and before the CRC and a trailing 00, so 4 + 7 = 11 bytes are
    // covered by the CRC, as the row's name says.
    const std::uint8_t clock[8] = {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00, 0x5A};
    // Each group has a leading space so it joins straight onto the preceding byte. The read
    // request comes to 4 + 64 + 4 = 72 bytes.
    const std::string zeros64 = [] {
        std::string z;
        for (int i = 0; i < 64; ++i) {
            z += " 00";
        }
        return z;
    }();
    // The write request's 17 written bytes + 51 zeros + 4 closing bytes also come to 72, the same
    // length as the read request.
    const std::string zeros51 = [] {
        std::string z;
        for (int i = 0; i < 51; ++i) {
            z += " 00";
        }
        return z;
    }();
    struct Row {
        const char* name;
        Bytes frame;
        Bytes expected;
    };
    const std::vector<Row> rows = {
        {"read DO word, 2 registers from 16",
         built(8, [](std::uint8_t* o) { return modbus::buildReadRequest(o, 1, 16, 2); }),
         hex("01 03 00 10 00 02 C5 CE")},
        {"read clock, 8 registers from 112",
         built(8, [](std::uint8_t* o) { return modbus::buildReadRequest(o, 1, 112, 8); }),
         hex("01 03 00 70 00 08 45 D7")},
        {"read firmware at slave 247",
         built(8, [](std::uint8_t* o) { return modbus::buildReadRequest(o, 0xF7, 121, 2); }),
         hex("F7 03 00 79 00 02 01 44")},
        {"DO word 0x8001 goes high byte first: 80 01",
         built(8,
               [](std::uint8_t* o) { return modbus::buildWriteRegisterRequest(o, 1, 16, 0x8001); }),
         hex("01 06 00 10 80 01 28 0F")},
        {"DO9 closed alone: 01 00",
         built(8,
               [](std::uint8_t* o) { return modbus::buildWriteRegisterRequest(o, 1, 16, 0x0100); }),
         hex("01 06 00 10 01 00 89 9F")},
        {"clear logic records",
         built(8, [](std::uint8_t* o) { return modbus::buildWriteRegisterRequest(o, 1, 119, 1); }),
         hex("01 06 00 77 00 01 F8 10")},
        {"set clock: 14 bytes, 2013 as DD 07, CRC over 11, last byte 00",
         built(modbus::writeRegistersBufferSize(8),
               [&](std::uint8_t* o) {
                   // Captures `clock` by reference. The capacity comes from
                   // writeRegistersBufferSize(8), but only the 14 bytes the builder reports are
                   // kept.
                   return modbus::buildWriteRegistersRequest(o, 1, 112, clock, 8);
               }),
         hex("01 10 00 70 DD 07 05 0E 08 1E 00 4E 99 00")},
        {"pulse DO4 high for 10 s",
         built(7, [](std::uint8_t* o) { return modbus::buildPulseRequest(o, 1, 3, 1, 10); }),
         hex("01 50 03 01 0A 79 57")},
        {"pulse DO16 low for 255 s at slave 17",
         built(7, [](std::uint8_t* o) { return modbus::buildPulseRequest(o, 0x11, 15, 0, 255); }),
         hex("11 50 0F 00 FF B9 40")},
        {"timer record read request, index 5", asBytes(buildLogicReadRequest(5)),
         hex("AA 55 05 00" + zeros64 + " 55 AA 00 00")},
        {"timer record write request: DO2, close, once, 2013-05-14 08:30:00",
         asBytes(buildLogicWriteRequest(0, exampleRecord())),
         hex("55 AA 00 00 01 01 DD 07 05 0E 08 1E 00 00 00 02 01" + zeros51 + " AA 55 00 00")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.frame, row.expected) << row.name;
    }
}

// With true, the CRC over the first 6 bytes is stored in bytes 6 and 7, low byte first. It matches
// the C5 CE of the first worked frame. With false, the same two bytes are checked against a fresh
// CRC.
TEST(ModbusFrames, Crc16ModbusAppendsLowByteFirstAndChecks) {
    std::uint8_t frame[8] = {0x01, 0x03, 0x00, 0x10, 0x00, 0x02, 0, 0};
    EXPECT_TRUE(Crc16Modbus(frame, 6, true));
    EXPECT_EQ(frame[6], 0xC5);
    EXPECT_EQ(frame[7], 0xCE);
    EXPECT_TRUE(Crc16Modbus(frame, 6, false));
    // Flipping one bit of the register count must make the stored CRC stop matching.
    frame[4] ^= 0x01;
    EXPECT_FALSE(Crc16Modbus(frame, 6, false));
}

// A frame sealed with its CRC, whatever its layout.
Bytes sealed(const std::string& text) {
    // Appends two bytes and stores the CRC over all that comes before them. A reply from the wrong
    // slave or function can then pass the CRC, and the fault it reports must be the slave or
    // function one, not BadCrc.
    Bytes frame = hex(text);
    frame.resize(frame.size() + 2);
    common::storeCrc16Modbus(frame.data(), frame.size() - 2);
    return frame;
}

// The reply test over a zero-filled 255-byte buffer, as the transactions call it, for a
// request to slave 1.
TEST(ModbusFrames, ReadReplyAcceptance) {
    using F = modbus::ReadReplyFault;
    // `count` is the number of registers requested, `used` is how many bytes the caller takes, and
    // `expectedN` is the byte count the call should return.
    struct Row {
        const char* name;
        Bytes reply;
        std::uint16_t count;
        std::size_t used;
        int expectedN;
        F fault;
        Bytes expectedOut; // the caller's buffer afterwards (starts as 0xEE bytes)
    };
    // What a two-byte caller buffer holds when the reply is rejected: nothing written.
    const Bytes untouched2 = hex("EE EE");
    // The byte count is read as signed: 0x80 and 0xFF fail as BadByteCount, while 127 is accepted.
    // Bytes copied are the smallest of N, 2 * count and used. With N 8, count 2 and used 8, 4
    // bytes are copied. With count 8 and used 2, 2 bytes are copied. TooFewData comes when N is
    // below what the caller uses, as in N 2 against 7 used.
    const std::vector<Row> rows = {
        {"DO word, 2 registers", hex("01 03 04 00 80 00 00 FB DB"), 2, 2, 4, F::None, hex("00 80")},
        {"clock: 7 of 16 data bytes used", peers::readReply(1, Bytes(16, 0x07)), 8, 7, 16, F::None,
         Bytes(7, 0x07)},
        {"one register where one byte is used is enough", peers::readReply(1, hex("C8 00")), 2, 1,
         2, F::None, hex("C8")},
        {"exception reply 01 83 02 is a refusal, not data", hex("01 83 02 C0 F1"), 2, 2, 0,
         F::Exception, untouched2},
        {"another slave's reply", peers::readReply(2, hex("00 80 00 00")), 2, 2, 0, F::OtherSlave,
         untouched2},
        {"another slave's exception", sealed("02 83 02"), 2, 2, 0, F::OtherSlave, untouched2},
        {"another function's reply", sealed("01 04 04 00 80 00 00"), 2, 2, 0, F::OtherFunction,
         untouched2},
        {"a stale exception to a write", sealed("01 86 02"), 2, 2, 0, F::OtherFunction, untouched2},
        {"a stale write echo fails the read's CRC", hex("01 06 00 10 80 01 28 0F"), 2, 2, 0,
         F::BadCrc, untouched2},
        {"clock with 2 data bytes where 7 are used", peers::readReply(1, hex("DD 07")), 8, 7, 0,
         F::TooFewData, Bytes(7, 0xEE)},
        {"DO word with 1 data byte", peers::readReply(1, hex("80")), 2, 2, 0, F::TooFewData,
         untouched2},
        {"byte count 0 with a valid CRC", hex("01 03 00 20 F0"), 2, 2, 0, F::TooFewData,
         untouched2},
        {"bad CRC", hex("01 03 04 00 80 00 00 FB DA"), 2, 2, 0, F::BadCrc, untouched2},
        {"short reply", hex("01 03 04 00 80"), 2, 2, 0, F::BadCrc, untouched2},
        {"nothing received", Bytes{}, 2, 2, 0, F::BadCrc, untouched2},
        {"negative byte count (0xFF) is a failed read", hex("01 03 FF 00 00"), 2, 2, 0,
         F::BadByteCount, untouched2},
        {"byte count 0x80 is a failed read", hex("01 03 80"), 2, 2, 0, F::BadByteCount, untouched2},
        {"N above 2 * count: only 2 * count copied, N reported",
         peers::readReply(1, hex("01 02 03 04 05 06 07 08")), 2, 8, 8, F::None,
         hex("01 02 03 04 EE EE EE EE")},
        {"N above what the caller uses: that much copied",
         peers::readReply(1, hex("01 02 03 04 05 06 07 08")), 8, 2, 8, F::None, hex("01 02")},
        {"largest positive N (127) with a valid CRC, 2 bytes used",
         peers::readReply(1, Bytes(127, 0x42)), 125, 2, 127, F::None, hex("42 42")},
    };
    for (const Row& row : rows) {
        // Zero-filled at the full reply size, so a short or empty reply reads zeros past its end,
        // as it would in the transactions.
        std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
        std::copy(row.reply.begin(), row.reply.end(), reply.begin());
        // The caller's buffer sits between guards: nothing may be written outside it.
        Bytes guarded(row.used + 16, 0xEE);
        F fault = F::None;
        const int n = modbus::acceptReadReply(reply.data(), 1, row.count, guarded.data() + 8,
                                              row.used, &fault);
        EXPECT_EQ(n, row.expectedN) << row.name;
        // Prints the fault's text, so a failing row says which fault it got.
        EXPECT_EQ(fault, row.fault) << row.name << ": " << modbus::readReplyFaultText(fault);
        EXPECT_EQ(Bytes(guarded.begin() + 8, guarded.begin() + 8 + static_cast<long>(row.used)),
                  row.expectedOut)
            << row.name;
        // The guards must keep all eight 0xEE bytes on both sides.
        EXPECT_EQ(Bytes(guarded.begin(), guarded.begin() + 8), Bytes(8, 0xEE)) << row.name;
        EXPECT_EQ(Bytes(guarded.end() - 8, guarded.end()), Bytes(8, 0xEE)) << row.name;
    }
}

// The first column is the row index plus one (0 gives "1", 99 gives "100"). A repeat of 2 switches
// the third column to the daily text. Action 0 switches the last column to the open text. An
// action of 7 lists exactly like the worked rule's close.
TEST(LogicRecord, ListColumns) {
    LogicRecord repeatTwo = exampleRecord();
    repeatTwo.bytes[LogicRecord::kRepeat] = 2;
    repeatTwo.bytes[LogicRecord::kAction] = 0;
    repeatTwo.bytes[LogicRecord::kChannel] = 16;
    LogicRecord actionSeven = exampleRecord();
    actionSeven.bytes[LogicRecord::kAction] = 7;
    actionSeven.bytes[LogicRecord::kRepeat] = 0;

    struct Row {
        int row;
        LogicRecord record;
        std::array<std::string, 5> expected;
    };
    const std::vector<Row> rows = {
        {0,
         exampleRecord(),
         {"1", "定时开关", "执行一次", "继电器:2", "2013-5-14 8:30:0  输出闭合"}},
        {4, repeatTwo, {"5", "定时开关", "每天循环", "继电器:16", "2013-5-14 8:30:0  输出断开"}},
        {99,
         actionSeven,
         {"100", "定时开关", "执行一次", "继电器:2", "2013-5-14 8:30:0  输出闭合"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(logicListColumns(r.row, r.record), r.expected) << "row " << r.row;
    }
}

// A default LogicRecord counts as a free slot. Counting stops at the first free slot, so the used
// record after it in {used, used, free, used} is not counted and the result is 2. A run of 150
// used records is capped at kLogicTableSize, and an empty list gives 0.
TEST(LogicRecord, CountStopsAtTheFirstFreeSlotAndAtTheTableSize) {
    const LogicRecord used = exampleRecord();
    const LogicRecord free;
    EXPECT_EQ(logicCount({}), 0u);
    EXPECT_EQ(logicCount({used, used, free, used}), 2u);
    EXPECT_EQ(logicCount(std::vector<LogicRecord>(150, used)), kLogicTableSize);
}

} // namespace
