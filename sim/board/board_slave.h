// The simulated relay board as the tool sees it through its frames: the output word with
// its pulses, the clock, the identity registers and the timer records, and the replies.
// It knows nothing of links; the server hands it whole frames from the parser, with the
// time, and sends the pieces it returns. One board serves every link, as one real board
// would serve its serial port and its Wi-Fi socket alike.
//
// Frames for another slave are not answered, and neither is a broadcast (slave 0), which
// is applied all the same. A request the board cannot carry out gets an exception reply
// and changes nothing: 01 for a function it does not have, 02 for a register it does not
// have, 03 for a value it cannot take (a count of 0 or above 125, a clock of 31 April, a
// pulse on DO17 or of 0 s).
#pragma once

#include "sim/board/board_clock.h"
#include "sim/board/board_fault.h"
#include "sim/board/board_frame_parser.h"
#include "sim/board/board_outputs.h"
#include "sim/board/board_records.h"
#include "sim/board/board_wire.h"
#include "sim/support/log_throttle.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::board {

class BoardSlave {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Frame = BoardFrameParser::Item;

    struct Config {
        std::uint8_t address = kDefaultSlave;
        std::array<std::uint8_t, 2> firmware = {'1', '0'};
        // What the count register says instead of the real count (to try the tool's
        // guard against more than 100 records); nothing = the real count.
        std::optional<std::uint8_t> reportedCount;
        std::size_t sampleRecords = 0;
    };

    explicit BoardSlave(const Config& config, BoardClock clock = BoardClock());

    // The reply the board owes `frame`, as a board without faults sends it; nothing when
    // it owes none. Carries the request out.
    std::optional<Bytes> answer(const Frame& frame, TimePoint now);

    // What goes out for `frame` under the current fault.
    std::vector<BoardFault::Piece> handle(const Frame& frame, TimePoint now);

    const BoardFault& fault() const { return fault_; }
    void setFault(const BoardFault& fault) { fault_ = fault; }

    BoardOutputs& outputs() { return outputs_; }
    const BoardOutputs& outputs() const { return outputs_; }
    BoardClock& clock() { return clock_; }
    BoardRecords& records() { return records_; }
    const Config& config() const { return config_; }

private:
    // Whether a Modbus frame is ours to act on, and whether it wants a reply.
    enum class Addressed { Us, Broadcast, Other };
    Addressed addressed(const Bytes& frame);

    Bytes readRegisters(const Bytes& frame, TimePoint now);
    Bytes writeRegister(const Bytes& frame, TimePoint now);
    Bytes writeClock(const Bytes& frame, TimePoint now);
    Bytes pulse(const Bytes& frame, TimePoint now);
    Bytes readBlock(const Bytes& frame, TimePoint now);
    Bytes writeBlock(const Bytes& frame, TimePoint now);

    // Logs what a request asked that the board would not do. A master may ask it again
    // and again, as fast as it likes: at most a line a second goes out.
    void logRefusal(TimePoint now, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::optional<std::uint16_t> readRegister(std::uint16_t address,
                                              const BoardClock::Block& clock) const;

    Config config_;
    BoardClock clock_;
    BoardOutputs outputs_;
    BoardRecords records_;
    BoardFault fault_;
    LogThrottle refusals_;
    // One bit per slave address a frame can carry.
    std::bitset<UINT8_MAX + 1> foreignSlavesSeen_;
};

} // namespace sim::board
