// A register-level stand-in board for the operation tests, and a link connected to it
// with the fixed waits recorded instead of spent: in memory (LinkToBoard), or over a
// real socket or pty (LinkOverWire) where the line itself is under test.
#pragma once

#include "pctool/modbus/modbus_link.h"
#include "tests/pctool/modbus/memory_transport.h"
#include "tests/pctool/modbus/test_peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace peers {

using Transport = ScriptedBoard::Transport;

inline void PrintTo(Transport transport, std::ostream* os) {
    *os << (transport == Transport::Tcp ? "TCP" : "serial");
}

// Answers 0x03 reads from a register map (a corrupt register gets a reply whose CRC
// fails, a refused one the exception 01 83 02 C0 F1) and echoes 0x06 and 0x50 requests
// and the 0x10 header, as the boards do.
struct FakeRegisters {
    std::map<std::uint16_t, Bytes> data;
    std::set<std::uint16_t> corrupt;
    std::set<std::uint16_t> refused;

    FakeRegisters(std::map<std::uint16_t, Bytes> data_ = {}, std::set<std::uint16_t> corrupt_ = {},
                  std::set<std::uint16_t> refused_ = {})
        : data(std::move(data_)), corrupt(std::move(corrupt_)), refused(std::move(refused_)) {}

    ScriptedBoard::Reply operator()(const Bytes& request) const {
        const auto reg = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
        switch (request[1]) {
        case 0x03: {
            if (refused.count(reg) != 0) {
                Bytes exception{request[0], 0x83, 0x02, 0, 0};
                common::storeCrc16Modbus(exception.data(), 3);
                return ScriptedBoard::answer(exception);
            }
            const auto it = data.find(reg);
            Bytes reply = readReply(request[0], it != data.end() ? it->second : Bytes(4, 0));
            if (corrupt.count(reg) != 0) {
                reply.back() ^= 0xFF;
            }
            return ScriptedBoard::answer(reply);
        }
        case 0x10:
            return ScriptedBoard::answer(Bytes(request.begin(), request.begin() + 6));
        default:
            return ScriptedBoard::answer(request);
        }
    }
};

class LinkOverWire {
public:
    LinkOverWire(Transport transport, ScriptedBoard::Responder responder)
        : board(transport, std::move(responder)) {
        if (transport == Transport::Tcp) {
            EXPECT_EQ(link.ConnectTcp("127.0.0.1", board.port()), 1) << link.tcpConnectError();
            link.tcpMode = 1;
        } else {
            EXPECT_EQ(link.OpenSerial(board.serialPath(), 9600), 1) << link.serialOpenErrorText();
        }
        link.setPause([this](std::chrono::milliseconds wait) {
            const std::lock_guard<std::mutex> hold(pausesMutex);
            pauses.push_back(static_cast<int>(wait.count()));
        });
    }

    // Closes the link and returns every frame the board received.
    std::vector<Bytes> finish() {
        link.Close();
        return board.finish();
    }

    std::vector<int> recordedPauses() {
        const std::lock_guard<std::mutex> hold(pausesMutex);
        return pauses;
    }

    ScriptedBoard board;
    CModbusLink link;
    std::mutex lock; // the link lock the operations take

private:
    std::mutex pausesMutex;
    std::vector<int> pauses;
};

// A link to a board in memory, on the line's own clock: the fixed waits advance it and
// are recorded; nothing is slept.
class LinkToBoard {
public:
    LinkToBoard(Transport transport, MemoryLine::Responder responder, bool fast = false)
        : line(std::make_shared<MemoryLine>(transport == Transport::Tcp ? MemoryLine::Kind::Tcp
                                                                        : MemoryLine::Kind::Serial,
                                            std::move(responder))) {
        link.attach(std::make_unique<MemoryTransport>(line));
        link.tcpMode = transport == Transport::Tcp ? 1 : 0;
        link.setFastTiming(fast);
        link.setPause([this](std::chrono::milliseconds wait) {
            line->advance(wait);
            const std::lock_guard<std::mutex> hold(pausesMutex);
            pauses.push_back(static_cast<int>(wait.count()));
        });
    }

    // Closes the link and returns every frame the board received.
    std::vector<Bytes> finish() {
        link.Close();
        return line->requests();
    }

    std::vector<int> recordedPauses() {
        const std::lock_guard<std::mutex> hold(pausesMutex);
        return pauses;
    }

    std::shared_ptr<MemoryLine> line;
    CModbusLink link;
    std::mutex lock; // the link lock the operations take

private:
    std::mutex pausesMutex;
    std::vector<int> pauses;
};

} // namespace peers
