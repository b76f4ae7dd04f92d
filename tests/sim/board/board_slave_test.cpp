/*
 * Tests BoardSlave, which turns a request frame into the board's reply. answer returns an optional
 * reply that is empty when nothing is sent back. handle returns the timed pieces a fault shapes
 * the reply into. A fixture builds a board whose clock reads a host wall time that only the test
 * advances, and helpers wrap raw bytes in a Frame whose kind is chosen from the frame's length and
 * first byte. Rows within a table share one board, so their order matters.
 */
#include "sim/board/board_slave.h"

#include "board_test_frames.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace boardtest;
using sim::board::BoardClock;
using sim::board::BoardFault;
using sim::board::BoardSlave;
using sim::board::TimePoint;
using Kind = BoardSlave::Frame::Kind;
using namespace std::chrono_literals;

// A fixed time point; requests are dated by it unless a test needs time to pass.
const TimePoint kStart{};
// Year, month, day, hour, minute, second. In clock frames the year goes low byte first, so 0xDD
// 0x07 is 2013, and 0x1E is minute 30.
const BoardClock::Fields k20130514{2013, 5, 14, 8, 30, 0};

// The third Frame member is left value-initialised.
BoardSlave::Frame modbus(const Bytes& bytes) {
    return {Kind::Modbus, bytes, {}};
}

// A first byte of 0xAA marks a block read; any other first byte makes it a block write.
BoardSlave::Frame block(const Bytes& bytes) {
    return {bytes[0] == 0xAA ? Kind::BlockRead : Kind::BlockWrite, bytes, {}};
}

// Frames exactly kBlockLength bytes long are taken as block frames, and all others as Modbus
// frames.
BoardSlave::Frame frameOf(const Bytes& bytes) {
    return bytes.size() == kBlockLength ? block(bytes) : modbus(bytes);
}

// A board at slave 1 with firmware 1.0, two sample records, outputs DO16 closed, and its
// clock set to 2013-05-14 08:30:00 on a host clock that only moves when a test moves it.
class BoardSlaveTest : public ::testing::Test {
protected:
    // hostWall_ is declared before board_, so it is initialised first. The lambda captures this
    // and reads the field on every clock query, which lets a test move the board's time by
    // changing hostWall_.
    BoardSlaveTest() : board_(config(), BoardClock([this] { return hostWall_; })) {
        // Bit 15 is DO16, so 0x8000 means only DO16 is closed.
        board_.outputs().setWord(0x8000);
        // The clock is set after construction, against hostWall_'s starting value.
        board_.clock().set(k20130514);
    }

    // Only sampleRecords is changed; the address and firmware keep their defaults, and the replies
    // below show slave 1 and firmware '1' '0'.
    static BoardSlave::Config config() {
        BoardSlave::Config c;
        c.sampleRecords = 2;
        return c;
    }

    // Every request is dated kStart, so time-dependent behaviour stays fixed.
    std::optional<Bytes> send(const Bytes& frame) { return board_.answer(frameOf(frame), kStart); }

    // Captures all the state a request could change, so that a defaulted == can prove a refusal
    // left the board untouched.
    struct Snapshot {
        std::uint16_t word;
        BoardClock::Fields clock;
        std::vector<BoardSlave::Bytes> records;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        Snapshot s{board_.outputs().word(), board_.clock().now(), {}};
        // Slots 0 to 5 cover the two sample records and every slot the refused rows might touch.
        for (std::size_t i = 0; i < 6; ++i) {
            const auto r = board_.records().record(i);
            s.records.emplace_back(r.begin(), r.end());
        }
        return s;
    }

    // Host wall time in seconds; its starting value has no meaning of its own, only how much it
    // moves.
    std::int64_t hostWall_ = 1'700'000'000;
    BoardSlave board_;
};

// Registers come back low byte first, so the word 0x8000 reads as 0x00 0x80, and the clock block
// is followed by the address at register 118.
TEST_F(BoardSlaveTest, AnswersEachRequestOfTheToolAsTheBoardDoes) {
    // A block write is acknowledged with 12 bytes: 0x55 0xAA, the slot in byte 2 and a refusal
    // flag in byte 4.
    Bytes ack0(12, 0);
    ack0[0] = 0x55;
    ack0[1] = 0xAA;
    Bytes ack100 = ack0;
    ack100[2] = 100;
    ack100[4] = 0x01; // refused: the board has slots 0..99
    // Reads come first: the rows share one board, and the writes change it.
    const struct {
        // The row name is used as the trace text.
        const char* name;
        Bytes request;
        Bytes reply;
    } rows[] = {
        {"read DO word: register low byte first", sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x02}),
         sealed({0x01, 0x03, 0x04, 0x00, 0x80, 0x00, 0x00})},
        {"read clock: 8 registers, the block then address 1 at 118",
         sealed({0x01, 0x03, 0x00, 0x70, 0x00, 0x08}),
         sealed({0x01, 0x03, 0x10, 0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"read address", sealed({0x01, 0x03, 0x00, 0x76, 0x00, 0x02}),
         sealed({0x01, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00})},
        {"read record count, then firmware in the next register",
         sealed({0x01, 0x03, 0x00, 0x78, 0x00, 0x02}),
         sealed({0x01, 0x03, 0x04, 0x02, 0x00, '1', '0'})},
        {"read firmware", sealed({0x01, 0x03, 0x00, 0x79, 0x00, 0x02}),
         sealed({0x01, 0x03, 0x04, '1', '0', 0x00, 0x00})},
        {"write DO word: echo", sealed({0x01, 0x06, 0x00, 0x10, 0x80, 0x01}),
         sealed({0x01, 0x06, 0x00, 0x10, 0x80, 0x01})},
        {"erase records: echo", sealed({0x01, 0x06, 0x00, 0x77, 0x00, 0x01}),
         sealed({0x01, 0x06, 0x00, 0x77, 0x00, 0x01})},
        {"set clock: start register and 4 registers",
         clockFrame(0x01, {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00}),
         sealed({0x01, 0x10, 0x00, 0x70, 0x00, 0x04})},
        {"pulse: echo", sealed({0x01, 0x50, 0x0F, 0x01, 0xFF}),
         sealed({0x01, 0x50, 0x0F, 0x01, 0xFF})},
        {"read record 5 of 2: zeros", blockRead(5), Bytes(64, 0)},
        {"read record 200: zeros", blockRead(200), Bytes(64, 0)},
        {"write record 0", blockWrite(0, exampleRecord()), ack0},
        {"write record 100", blockWrite(100, exampleRecord()), ack100},
        {"register 200 does not exist", sealed({0x01, 0x03, 0x00, 0xC8, 0x00, 0x02}),
         sealed({0x01, 0x83, 0x02})},
        {"read that runs past register 122", sealed({0x01, 0x03, 0x00, 0x79, 0x00, 0x03}),
         sealed({0x01, 0x83, 0x02})},
        {"read that starts before register 16", sealed({0x01, 0x03, 0x00, 0x0F, 0x00, 0x02}),
         sealed({0x01, 0x83, 0x02})},
        {"read of 0 registers", sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x00}),
         sealed({0x01, 0x83, 0x03})},
        {"read of 126 registers", sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x7E}),
         sealed({0x01, 0x83, 0x03})},
    };
    // ASSERT stops at the first unanswered row, since later rows depend on the board state before
    // them.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = send(row.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, row.reply);
    }
}

// Each row must get an exception reply carrying its code, with the board's snapshot unchanged
// afterwards.
TEST_F(BoardSlaveTest, RefusesWhatItCannotDoAndChangesNothing) {
    const struct {
        const char* name;
        Bytes request;
        std::uint8_t code;
    } rows[] = {
        {"write to the spare DO register", sealed({0x01, 0x06, 0x00, 0x11, 0x00, 0x01}), 0x02},
        {"write to the address register", sealed({0x01, 0x06, 0x00, 0x76, 0x00, 0x05}), 0x02},
        {"erase with a value other than 1", sealed({0x01, 0x06, 0x00, 0x77, 0x00, 0x02}), 0x03},
        {"clock frame for register 0x71",
         [] {
             // Start from a valid clock frame and move its start register to 0x71.
             Bytes f = clockFrame(0x01, {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00});
             f[3] = 0x71;
             // The edited byte would break the CRC, so the first 11 bytes are resealed and a zero
             // byte appended. That way the refusal comes from the register rather than from a bad
             // check.
             return join({sealed(Bytes(f.begin(), f.begin() + 11)), {0x00}});
         }(),
         0x02},
        {"month 13", clockFrame(0x01, {0xDD, 0x07, 0x0D, 0x0E, 0x08, 0x1E, 0x00}), 0x03},
        {"31 April", clockFrame(0x01, {0xDD, 0x07, 0x04, 0x1F, 0x08, 0x1E, 0x00}), 0x03},
        {"29 February 2013", clockFrame(0x01, {0xDD, 0x07, 0x02, 0x1D, 0x08, 0x1E, 0x00}), 0x03},
        {"24:00:00", clockFrame(0x01, {0xDD, 0x07, 0x05, 0x0E, 0x18, 0x00, 0x00}), 0x03},
        {"second 60", clockFrame(0x01, {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x3C}), 0x03},
        {"pulse on DO17", sealed({0x01, 0x50, 0x10, 0x01, 0x05}), 0x03},
        {"pulse at level 2", sealed({0x01, 0x50, 0x00, 0x02, 0x05}), 0x03},
        {"pulse of 0 s", sealed({0x01, 0x50, 0x00, 0x01, 0x00}), 0x03},
        {"read input registers", sealed({0x01, 0x04, 0x00, 0x10, 0x00, 0x02}), 0x01},
        {"write single coil", sealed({0x01, 0x05, 0x00, 0x00, 0xFF, 0x00}), 0x01},
        {"read device identification", sealed({0x01, 0x2B, 0x0E, 0x01, 0x00}), 0x01},
        {"a function of the user's own", sealed({0x01, 0x41, 0x12, 0x34}), 0x01},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Snapshot before = snapshot();
        const auto reply = send(row.request);
        ASSERT_TRUE(reply);
        // The exception function is the request's function with its top bit set, e.g. 0x06 becomes
        // 0x86.
        EXPECT_EQ(*reply,
                  sealed({0x01, static_cast<std::uint8_t>(row.request[1] | 0x80), row.code}));
        EXPECT_TRUE(snapshot() == before) << "a refused request changed the board";
    }
}

// Each write is followed by a read through the same interface, to show the stored state is what
// later reads report.
TEST_F(BoardSlaveTest, WritesReachTheStateThatLaterReadsShow) {
    // DO1 switched on as the tool does it: it read 00 80, it writes 80 01.
    send(sealed({0x01, 0x06, 0x00, 0x10, 0x80, 0x01}));
    // 0x80 0x01 is written high byte first, giving 0x8001.
    EXPECT_EQ(board_.outputs().word(), 0x8001);
    EXPECT_EQ(*send(sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})),
              sealed({0x01, 0x03, 0x04, 0x01, 0x80, 0x00, 0x00}));

    // The clock runs on from the time set.
    board_.clock().set({2020, 1, 1, 0, 0, 0});
    // The clock is set to a different date first, so the equality below can only come from the
    // frame.
    send(clockFrame(0x01, {0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1E, 0x00}));
    EXPECT_EQ(board_.clock().now(), k20130514);
    // 75 s of host time moves 08:30:00 to 08:31:15, which reads back as 0x1F 0x0F.
    hostWall_ += 75;
    EXPECT_EQ(*send(sealed({0x01, 0x03, 0x00, 0x70, 0x00, 0x08})),
              sealed({0x01, 0x03, 0x10, 0xDD, 0x07, 0x05, 0x0E, 0x08, 0x1F, 0x0F, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));

    // The download example lands in slot 0 and reads back byte for byte.
    send(sealed({0x01, 0x06, 0x00, 0x77, 0x00, 0x01}));
    // Erasing empties the store, so the count drops from the two samples to 0.
    EXPECT_EQ(board_.records().count(), 0u);
    send(blockWrite(0, exampleRecord()));
    EXPECT_EQ(board_.records().count(), 1u);
    // A block read answers with the slot's raw 64 bytes.
    EXPECT_EQ(*send(blockRead(0)), exampleRecord());
    EXPECT_EQ(*send(sealed({0x01, 0x03, 0x00, 0x78, 0x00, 0x02})),
              sealed({0x01, 0x03, 0x04, 0x01, 0x00, '1', '0'}));

    // Pulse frames: channel is the 0-based output, level 1 closes it.
    send(sealed({0x01, 0x50, 0x02, 0x01, 0x05}));
    // A high pulse on channel 2 sets bit 2: 0x8001 | 0x0004 = 0x8005.
    EXPECT_EQ(board_.outputs().word(), 0x8005);
    send(sealed({0x01, 0x50, 0x0F, 0x00, 0x05}));
    // A low pulse on channel 15 clears bit 15, leaving 0x0005.
    EXPECT_EQ(board_.outputs().word(), 0x0005);
}

// A first byte of 1 marks a slot as in use; the count stops at the first slot that is not.
TEST_F(BoardSlaveTest, CountsRecordsPackedFromSlotZeroOrReportsTheOverride) {
    Bytes inUse(64, 0);
    inUse[0] = 1;
    // Slots 0 and 1 hold the samples and slot 2 is empty, so the count stays at 2.
    send(blockWrite(3, inUse)); // behind a gap at 2: stored, not counted
    EXPECT_EQ(board_.records().count(), 2u);
    EXPECT_EQ(*send(blockRead(3)), inUse);
    // Filling slot 2 makes slots 0 to 3 contiguous, so the count becomes 4.
    send(blockWrite(2, inUse));
    EXPECT_EQ(board_.records().count(), 4u);

    // reportedCount changes only what the count register says; records().count() still counts the
    // 100 stored records.
    BoardSlave::Config c;
    c.reportedCount = 150;
    c.sampleRecords = 100;
    BoardSlave guarded(c);
    EXPECT_EQ(guarded.records().count(), 100u);
    // The override of 150 appears in the register's low byte, with the firmware in the next
    // register.
    EXPECT_EQ(*guarded.answer(modbus(sealed({0x01, 0x03, 0x00, 0x78, 0x00, 0x02})), kStart),
              sealed({0x01, 0x03, 0x04, 150, 0x00, '1', '0'}));
}

// For every sample record, checks fixed field ranges: byte 0 set, byte 1 either 1 or 3, bytes 2 to
// 8 a valid date with the year low byte first, byte 11 from 1 to 16, byte 12 at most 1, and zeros
// elsewhere.
TEST_F(BoardSlaveTest, SampleRecordsHaveTheToolsLayout) {
    BoardSlave::Config c;
    c.sampleRecords = 100;
    BoardSlave board(c);
    for (std::size_t i = 0; i < 100; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const auto r = board.records().record(i);
        EXPECT_EQ(r[0], 1);
        EXPECT_TRUE(r[1] == 1 || r[1] == 3);
        const BoardClock::Fields when{r[2] | (r[3] << 8), r[4], r[5], r[6], r[7], r[8]};
        EXPECT_TRUE(BoardClock::valid(when));
        EXPECT_EQ(r[9] | r[10], 0);
        EXPECT_GE(r[11], 1);
        EXPECT_LE(r[11], 16);
        EXPECT_LE(r[12], 1);
        for (std::size_t k = 13; k < r.size(); ++k) {
            EXPECT_EQ(r[k], 0) << "reserved byte " << k;
        }
    }
}

// Frames for another slave are neither answered nor applied. Address 0 is applied but never
// answered, not even with an exception.
TEST_F(BoardSlaveTest, IgnoresOtherSlavesAndAnswersNoBroadcast) {
    EXPECT_FALSE(send(sealed({0x02, 0x06, 0x00, 0x10, 0x00, 0x01})));
    EXPECT_FALSE(send(sealed({0x02, 0x03, 0x00, 0x10, 0x00, 0x02})));
    EXPECT_EQ(board_.outputs().word(), 0x8000) << "applied a frame for slave 2";

    EXPECT_FALSE(send(sealed({0x00, 0x06, 0x00, 0x10, 0x00, 0x03})));
    EXPECT_EQ(board_.outputs().word(), 0x0003) << "a broadcast write is applied";
    EXPECT_FALSE(send(sealed({0x00, 0x03, 0x00, 0x10, 0x00, 0x02})));
    EXPECT_FALSE(send(sealed({0x00, 0x03, 0x00, 0xC8, 0x00, 0x02}))) << "no exception either";

    // The address register reports the configured address in its low byte.
    BoardSlave::Config c;
    c.address = 200;
    BoardSlave board(c);
    EXPECT_EQ(*board.answer(modbus(sealed({200, 0x03, 0x00, 0x76, 0x00, 0x02})), kStart),
              sealed({200, 0x03, 0x04, 200, 0x00, 0x00, 0x00}));
}

// handle exposes the delay a fault adds: late:700 gives one piece due 700 ms after the request.
TEST_F(BoardSlaveTest, FaultShapesRepliesAndTheExceptionFaultRefusesModbusRequests) {
    board_.setFault(*BoardFault::parse("late:700"));
    const auto late = board_.handle(modbus(sealed({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})), kStart);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].delay, 700ms);
    EXPECT_EQ(late[0].bytes, sealed({0x01, 0x03, 0x04, 0x00, 0x80, 0x00, 0x00}));

    // A silent board still applies the write, so the word becomes 0x0007.
    board_.setFault(*BoardFault::parse("silent"));
    EXPECT_TRUE(
        board_.handle(modbus(sealed({0x01, 0x06, 0x00, 0x10, 0x00, 0x07})), kStart).empty());
    EXPECT_EQ(board_.outputs().word(), 0x0007) << "a silent board still acts";

    // The exception fault refuses Modbus requests to this slave with code 2, without applying
    // them.
    board_.setFault(*BoardFault::parse("exception"));
    const auto refused =
        board_.handle(modbus(sealed({0x01, 0x06, 0x00, 0x10, 0xFF, 0xFF})), kStart);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].bytes, sealed({0x01, 0x86, 0x02}));
    EXPECT_EQ(board_.outputs().word(), 0x0007) << "a refused write was applied";
    // Frames for another slave or for broadcast stay unanswered under the exception fault as well.
    EXPECT_TRUE(
        board_.handle(modbus(sealed({0x02, 0x06, 0x00, 0x10, 0xFF, 0xFF})), kStart).empty());
    EXPECT_TRUE(
        board_.handle(modbus(sealed({0x00, 0x06, 0x00, 0x10, 0xFF, 0xFF})), kStart).empty());
    EXPECT_EQ(board_.outputs().word(), 0x0007);
    // Block frames are still answered normally.
    const auto record = board_.handle(block(blockRead(0)), kStart);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].bytes.size(), 64u) << "block frames have no exception form";
}

TEST_F(BoardSlaveTest, SilentToOneRegisterLeavesOnlyTheRequestsStartingThereUnanswered) {
    // Only requests whose start register is 118 (0x76) go unanswered.
    board_.setFault(*BoardFault::parse("silent:118"));
    const struct {
        Bytes request;
        bool answered;
    } rows[] = {
        {sealed({0x01, 0x03, 0x00, 0x76, 0x00, 0x02}), false}, // the address
        {sealed({0x01, 0x06, 0x00, 0x76, 0x00, 0x01}), false}, // refused, and silent too
        // The clock read covers 118 but starts at 112: answered, as are the rest.
        {sealed({0x01, 0x03, 0x00, 0x70, 0x00, 0x08}), true},
        {sealed({0x01, 0x03, 0x00, 0x78, 0x00, 0x02}), true},
        {sealed({0x01, 0x06, 0x00, 0x10, 0x00, 0x03}), true},
        {sealed({0x01, 0x50, 0x76, 0x01, 0x05}), true}, // 0x76 is a channel here: refused
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.request));
        // Every answered request comes back as a single piece with no delay.
        const auto pieces = board_.handle(modbus(row.request), kStart);
        EXPECT_EQ(!pieces.empty(), row.answered);
        if (!pieces.empty()) {
            EXPECT_EQ(pieces.size(), 1u);
            EXPECT_EQ(pieces[0].delay, 0ms);
        }
    }
    // 0x0003 comes from the write row, which was answered and applied.
    EXPECT_EQ(board_.outputs().word(), 0x0003);

    // Register 16 is the output word, so the write below is silenced but still applied.
    board_.setFault(*BoardFault::parse("silent:16"));
    EXPECT_TRUE(
        board_.handle(modbus(sealed({0x01, 0x06, 0x00, 0x10, 0x00, 0x07})), kStart).empty());
    EXPECT_EQ(board_.outputs().word(), 0x0007) << "a request left unanswered is still applied";
}

TEST_F(BoardSlaveTest, SilentToOneRecordLeavesOnlyItsBlockFramesUnanswered) {
    // Only block frames for slot 1 go unanswered.
    board_.setFault(*BoardFault::parse("silent:record:1"));
    const struct {
        Bytes request;
        bool answered;
    } rows[] = {
        {blockRead(0), true},
        {blockRead(1), false},
        {blockWrite(1, exampleRecord()), false},
        {blockWrite(2, exampleRecord()), true},
        // Register 1 is no record: Modbus requests are answered.
        {sealed({0x01, 0x03, 0x00, 0x78, 0x00, 0x02}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.request));
        EXPECT_EQ(!board_.handle(frameOf(row.request), kStart).empty(), row.answered);
    }
    // Slot 1's first byte is 1, so the silenced write was still stored.
    EXPECT_EQ(board_.records().record(1)[0], 1) << "a write left unanswered is still stored";
}

TEST_F(BoardSlaveTest, AMasterAskingForWhatTheBoardLacksCostsTheLogALineASecond) {
    std::vector<std::string> lines;
    // Log lines are captured into the local vector, in place of the normal sink.
    common::setLogSink([&](const std::string&, const std::string& text) { lines.push_back(text); });
    // The destructor restores the default sink even when an ASSERT leaves the test early.
    struct RestoreSink {
        ~RestoreSink() { common::setLogSink(nullptr); }
    } restore;

    const Bytes lacking = sealed({0x01, 0x04, 0x00, 0x10, 0x00, 0x02});
    // 1000 requests within one millisecond produce a single log line; the rest are held back.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(board_.answer(modbus(lacking), kStart + std::chrono::microseconds(i)));
    }
    EXPECT_EQ(lines.size(), 1u);
    // A second later the next logged refusal, of another kind, reports the 999 lines that were
    // held back.
    board_.answer(modbus(sealed({0x01, 0x03, 0x00, 0xC8, 0x00, 0x02})), kStart + 1s);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("999 more held back"), std::string::npos) << lines[1];
}

} // namespace
