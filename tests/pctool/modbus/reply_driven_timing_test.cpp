// Reply-driven timing against a board in memory: for every kind of transaction and every
// way a board can answer, fast timing gives what the fixed waits give (the same results,
// the same frames on the wire, the same effect on the transaction after it, whether that
// follows at once or after the monitor's pause), never waits for a reply past the fixed
// wait, and keeps the serial line's inter-frame gap.
#include "pctool/modbus/board_operations.h"
#include "pctool/modbus/logic_record.h"
#include "pctool/modbus/serial_line.h"
#include "tests/pctool/modbus/board_fake.h"

#include "common/crc16_modbus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peers::Answer;
using peers::Bytes;
using peers::hex;
using peers::LinkToBoard;
using peers::Transport;
using Clock = modbus::LinkTransport::Clock;

// A board's whole, correct answer to each request the tool sends.
Bytes wholeReply(const Bytes& request) {
    if (request[0] == 0xAA) {
        Bytes record(kLogicRecordSize, 0);
        record[0] = 1;
        record[63] = request[2];
        return record;
    }
    if (request[0] == 0x55) {
        Bytes ack(12, 0);
        ack[0] = 0x55;
        ack[1] = 0xAA;
        ack[2] = request[2];
        return ack;
    }
    switch (request[1]) {
    case 0x03: {
        Bytes data(2 * static_cast<std::size_t>(request[5]));
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
        }
        return peers::readReply(request[0], data);
    }
    case 0x10: {
        Bytes reply(request.begin(), request.begin() + 6);
        reply.resize(8);
        common::storeCrc16Modbus(reply.data(), 6);
        return reply;
    }
    default: // 0x06 and 0x50 are echoed
        return request;
    }
}

Bytes exceptionReply(const Bytes& request) {
    Bytes reply{request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x02, 0, 0};
    common::storeCrc16Modbus(reply.data(), 3);
    return reply;
}

struct Transaction {
    const char* name;
    std::chrono::milliseconds waitSerial;
    std::chrono::milliseconds waitTcp;
    bool modbus;           // false: a timer-record block frame, which has no exception reply
    bool countsReplyBytes; // a write: the result is the number of reply bytes received
    // The transaction's result, with the bytes it hands its caller.
    std::function<std::pair<int, Bytes>(CModbusLink&)> run;
};

const std::vector<Transaction>& transactions() {
    static const std::vector<Transaction> all = {
        {"read", 100ms, 80ms, true, false,
         [](CModbusLink& l) {
             Bytes out(4);
             const int n = l.ReadRegisters(1, 16, 2, out.data(), out.size());
             return std::make_pair(n, out);
         }},
        {"slow read", 300ms, 300ms, true, false,
         [](CModbusLink& l) {
             Bytes out(16);
             const int n = l.ReadRegistersSlow(1, 112, 8, out.data(), 7);
             return std::make_pair(n, out);
         }},
        {"write", 80ms, 80ms, true, true,
         [](CModbusLink& l) { return std::make_pair(l.WriteRegister(1, 16, 0x8001), Bytes{}); }},
        {"slow write", 1000ms, 1000ms, true, true,
         [](CModbusLink& l) { return std::make_pair(l.WriteRegisterSlow(1, 119, 1), Bytes{}); }},
        {"write registers", 300ms, 1000ms, true, true,
         [](CModbusLink& l) {
             const Bytes clock = hex("DD 07 05 0E 08 1E 00 00");
             return std::make_pair(l.WriteRegisters(1, 112, clock.data(), 8), Bytes{});
         }},
        {"pulse", 1000ms, 1000ms, true, false,
         [](CModbusLink& l) {
             l.PulseOutput(1, 3, 1, 10);
             return std::make_pair(l.lastRequestSent() ? 1 : 0, Bytes{});
         }},
        {"record read", kUploadRecordWait, kUploadRecordWait, false, false,
         [](CModbusLink& l) {
             const auto frame = buildLogicReadRequest(7);
             Bytes record(kLogicRecordSize);
             const int n =
                 l.ExchangeBlock(frame.data(), static_cast<int>(frame.size()), kUploadRecordWait,
                                 record.data(), static_cast<int>(record.size()));
             return std::make_pair(n, record);
         }},
        {"record write", kDownloadRecordWait, kDownloadRecordWait, false, false,
         [](CModbusLink& l) {
             const auto frame = buildLogicWriteRequest(7, LogicRecord{});
             Bytes ack(12);
             const int n =
                 l.ExchangeBlock(frame.data(), static_cast<int>(frame.size()), kDownloadRecordWait,
                                 ack.data(), static_cast<int>(ack.size()));
             return std::make_pair(n, ack);
         }},
    };
    return all;
}

// How the board answers the transaction under test (the read after it always gets a
// whole reply at once). `wait` is that transaction's fixed wait.
enum class Ends {
    BeforeTheWait,      // a complete reply: fast timing must not sit out the wait
    AtTheWait,          // nothing complete comes in time
    BeforeTheWaitOnTcp, // a hang-up: the end of the stream on TCP, silence on a serial line
};

struct Behaviour {
    const char* name;
    std::function<Answer(const Bytes& request, std::chrono::milliseconds wait)> answer;
    Ends ends;
    // Bytes that come after a complete reply but within the fixed wait. The fixed read
    // counts them in a write's result; a fast write, done when its reply is, does not.
    // A request sent the moment the reply is whole goes out before them, which no read
    // that ends then can match: such a row is run with the monitor's pause only.
    int lateSurplus = 0;
};

// One byte per character time of a 9600-baud line (start bit, 8 data bits, stop bit).
constexpr std::chrono::microseconds kCharacterTime{1042};

Answer paced(Bytes bytes) {
    Answer a(std::move(bytes), 2ms);
    a.pace = kCharacterTime;
    return a;
}

const std::vector<Behaviour>& behaviours() {
    static const std::vector<Behaviour> all = {
        {"whole", [](const Bytes& r, auto) { return Answer(wholeReply(r), 2ms); },
         Ends::BeforeTheWait},
        {"whole, paced", [](const Bytes& r, auto) { return paced(wholeReply(r)); },
         Ends::BeforeTheWait},
        {"exception",
         [](const Bytes& r, auto) {
             return r[0] == 0xAA || r[0] == 0x55 ? Answer(wholeReply(r), 2ms)
                                                 : Answer(exceptionReply(r), 2ms);
         },
         Ends::BeforeTheWait},
        {"short",
         [](const Bytes& r, auto) {
             Bytes reply = wholeReply(r);
             reply.resize(reply.size() - 2);
             return Answer(reply, 2ms);
         },
         Ends::AtTheWait},
        {"bad CRC",
         [](const Bytes& r, auto) {
             Bytes reply = wholeReply(r);
             reply.back() ^= 0xFF;
             return Answer(reply, 2ms);
         },
         Ends::BeforeTheWait},
        {"surplus",
         [](const Bytes& r, auto) {
             Bytes reply = wholeReply(r);
             reply.insert(reply.end(), 4, 0xFF);
             return Answer(reply, 2ms);
         },
         Ends::BeforeTheWait},
        {"surplus after the reply",
         [](const Bytes& r, auto) {
             Answer a = paced(wholeReply(r));
             a.surplus = hex("EE EE");
             a.surplusAfter = 10ms;
             return a;
         },
         Ends::BeforeTheWait, 2},
        // A read reply with a register more than asked: the fixed read takes it whole.
        {"more data than asked",
         [](const Bytes& r, auto) {
             if (r[0] != 0xAA && r[0] != 0x55 && r[1] == 0x03) {
                 Bytes data(2 * static_cast<std::size_t>(r[5]) + 2);
                 for (std::size_t i = 0; i < data.size(); ++i) {
                     data[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
                 }
                 return paced(peers::readReply(r[0], data));
             }
             return paced(wholeReply(r));
         },
         Ends::BeforeTheWait},
        {"silence", [](const Bytes&, auto) { return Answer(); }, Ends::AtTheWait},
        {"hang-up mid-reply",
         [](const Bytes& r, auto) {
             Bytes reply = wholeReply(r);
             reply.resize(3);
             Answer a(reply, 2ms);
             a.hangUp = true;
             return a;
         },
         Ends::BeforeTheWaitOnTcp},
        {"late within the wait",
         [](const Bytes& r, std::chrono::milliseconds wait) {
             return Answer(wholeReply(r), wait / 2);
         },
         Ends::BeforeTheWait},
        {"late beyond the wait",
         [](const Bytes& r, std::chrono::milliseconds wait) {
             return Answer(wholeReply(r), wait + 50ms);
         },
         Ends::AtTheWait},
        {"split",
         [](const Bytes& r, auto) {
             Answer a(wholeReply(r), 2ms);
             a.firstPart = 3;
             a.rest = 30ms;
             return a;
         },
         Ends::BeforeTheWait},
        {"split, paced",
         [](const Bytes& r, auto) {
             Answer a = paced(wholeReply(r));
             a.firstPart = 3;
             a.rest = 30ms;
             return a;
         },
         Ends::BeforeTheWait},
    };
    return all;
}

struct Outcome {
    std::pair<int, Bytes> first;
    std::pair<int, Bytes> next; // the read that follows
    std::vector<Bytes> wire;
    std::vector<Clock::duration> gathered;
};

// `pause`: the time between the transaction and the read after it (a click's read and
// write follow at once, the monitor's polls 100 ms apart).
Outcome runCase(Transport transport, const Transaction& t, const Behaviour& b, bool fast,
                std::chrono::milliseconds pause) {
    const auto wait = transport == Transport::Tcp ? t.waitTcp : t.waitSerial;
    int requests = 0;
    LinkToBoard board(
        transport,
        [&](const Bytes& request) {
            return requests++ == 0 ? b.answer(request, wait) : Answer(wholeReply(request));
        },
        fast);
    Outcome o;
    o.first = t.run(board.link);
    board.line->advance(pause);
    o.next = transactions()[0].run(board.link);
    o.gathered = board.line->gathered();
    o.wire = board.finish();
    return o;
}

class ReplyDrivenTiming : public ::testing::TestWithParam<Transport> {};

TEST_P(ReplyDrivenTiming, GivesWhatTheFixedWaitsGiveAndNeverWaitsLonger) {
    for (const Transaction& t : transactions()) {
        const auto wait = GetParam() == Transport::Tcp ? t.waitTcp : t.waitSerial;
        for (const Behaviour& b : behaviours()) {
            for (const auto pause : {0ms, 100ms}) {
                if (b.lateSurplus > 0 && pause == 0ms) {
                    continue;
                }
                SCOPED_TRACE(std::string(t.name) + ", " + b.name + ", next read after " +
                             std::to_string(pause.count()) + " ms");
                const Outcome fixed = runCase(GetParam(), t, b, false, pause);
                const Outcome fast = runCase(GetParam(), t, b, true, pause);
                if (t.countsReplyBytes && b.lateSurplus > 0) {
                    EXPECT_EQ(fast.first.first, fixed.first.first - b.lateSurplus);
                } else {
                    EXPECT_EQ(fast.first, fixed.first);
                }
                EXPECT_EQ(fast.next, fixed.next);
                EXPECT_EQ(fast.wire, fixed.wire);
                EXPECT_TRUE(fixed.gathered.empty());
                // Each transaction that reached its read gathered for at most the fixed
                // wait, and one whose reply was complete stopped gathering when it was.
                ASSERT_FALSE(fast.gathered.empty());
                EXPECT_LE(fast.gathered[0], wait);
                const bool early =
                    b.ends == Ends::BeforeTheWait ||
                    (b.ends == Ends::BeforeTheWaitOnTcp && GetParam() == Transport::Tcp);
                if (early) {
                    EXPECT_LT(fast.gathered[0], wait);
                } else {
                    EXPECT_EQ(fast.gathered[0], Clock::duration(wait));
                }
            }
        }
    }
}

TEST_P(ReplyDrivenTiming, AWholeReplyEndsTheWaitTheMomentItIsComplete) {
    // The read's 9 bytes: 3 at 2 ms, the rest 5 ms later.
    LinkToBoard board(
        GetParam(),
        [](const Bytes& request) {
            Answer a(wholeReply(request), 2ms);
            a.firstPart = 3;
            a.rest = 5ms;
            return a;
        },
        true);
    Bytes out(4);
    EXPECT_EQ(board.link.ReadRegisters(1, 16, 2, out.data(), out.size()), 4);
    EXPECT_EQ(out, hex("11 22 33 44"));
    EXPECT_EQ(board.line->gathered(), std::vector<Clock::duration>{Clock::duration(7ms)});
    EXPECT_TRUE(board.recordedPauses().empty());
}

INSTANTIATE_TEST_SUITE_P(Board, ReplyDrivenTiming,
                         ::testing::Values(Transport::Tcp, Transport::Serial),
                         [](const auto& info) {
                             return info.param == Transport::Tcp ? "Tcp" : "Serial";
                         });

TEST(FrameGap, IsThreeAndAHalfCharactersOfElevenBits) {
    EXPECT_EQ(modbus::frameGap(9600), std::chrono::microseconds(4011));
    EXPECT_EQ(modbus::frameGap(19200), std::chrono::microseconds(2006));
}

// A board that answers at once would get the next request hard on its reply's heels:
// on a serial line the request must wait until the line has been quiet 3.5 characters.
TEST(FrameGap, IsKeptBetweenFastRequestsOnASerialLineOnly) {
    for (const Transport transport : {Transport::Serial, Transport::Tcp}) {
        SCOPED_TRACE(transport == Transport::Tcp ? "TCP" : "serial");
        LinkToBoard board(
            transport, [](const Bytes& request) { return Answer(wholeReply(request)); }, true);
        std::mutex lock;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(readOutputs(board.link, lock, 1).has_value());
        }
        EXPECT_TRUE(setAllOutputs(board.link, lock, 1, true).ok);
        const std::vector<Clock::duration> quiet = board.line->quietBefore();
        ASSERT_EQ(quiet.size(), 5u);
        for (std::size_t i = 1; i < quiet.size(); ++i) {
            if (transport == Transport::Serial) {
                EXPECT_GE(quiet[i], Clock::duration(modbus::frameGap(9600))) << i;
            } else {
                EXPECT_EQ(quiet[i], Clock::duration::zero()) << i;
            }
        }
        EXPECT_EQ(board.line->gapWaits().size(), transport == Transport::Serial ? 4u : 0u);
    }
}

// Over a real socket: a reply still short when the fixed wait ends is judged as it
// stands, and its rest, coming later, is left for the next request to meet, which breaks
// the connection as after the fixed read.
TEST(ReplyDrivenOverASocket, AReplyStillShortWhenTheWaitEndsIsJudgedAsItStands) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "fixed");
        int requests = 0;
        peers::LinkOverWire board(Transport::Tcp, [&](const Bytes& request) {
            peers::ScriptedBoard::Reply reply = peers::ScriptedBoard::answer(wholeReply(request));
            if (requests++ == 0) {
                reply.rest.assign(reply.bytes.begin() + 3, reply.bytes.end());
                reply.bytes.resize(3);
                reply.restAfter = 150ms;
            }
            return reply;
        });
        board.link.setPause(nullptr); // the fixed wait is slept, as the fast one is
        board.link.setFastTiming(fast);
        Bytes out(4);
        const auto start = Clock::now();
        EXPECT_EQ(board.link.ReadRegisters(1, 16, 2, out.data(), out.size()), 0);
        EXPECT_LT(Clock::now() - start, 150ms) << "waited for the rest of the reply";
        ASSERT_TRUE(board.board.waitForReplies(1, 1000ms));
        EXPECT_EQ(board.link.ReadRegisters(1, 16, 2, out.data(), out.size()), 0);
        EXPECT_FALSE(board.link.lastRequestSent());
        EXPECT_EQ(board.finish().size(), 1u);
    }
}

// The timer-record transfers run on the same reply-driven exchange: the same records, and
// a board that does not acknowledge a download still costs the fixed wait.
TEST(ReplyDrivenTransfers, UploadAndDownloadAsWithTheFixedWaits) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "fixed");
        LinkToBoard board(
            Transport::Serial,
            [](const Bytes& request) {
                if (request[1] == 0x03) {
                    return Answer(peers::readReply(1, hex("03 00 00 00")));
                }
                return Answer(wholeReply(request), 1ms);
            },
            fast);
        std::mutex lock;
        std::vector<LogicRecord> records;
        const OperationResult up = uploadLogic(board.link, lock, 1, records, {}, {});
        EXPECT_TRUE(up.ok);
        EXPECT_EQ(up.message, "");
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[2].bytes[63], 2);
        EXPECT_EQ(board.finish().size(), 4u);

        LinkToBoard silent(
            Transport::Serial, [](const Bytes&) { return Answer(); }, fast);
        EXPECT_TRUE(downloadLogic(silent.link, lock, 1, {records[0], records[1]}, {}).ok);
        EXPECT_EQ(silent.finish().size(), 2u);
        if (fast) {
            EXPECT_EQ(silent.line->gathered(),
                      (std::vector<Clock::duration>(2, Clock::duration(kDownloadRecordWait))));
        } else {
            EXPECT_EQ(silent.recordedPauses(), (std::vector<int>{100, 100}));
        }
    }
}

} // namespace
