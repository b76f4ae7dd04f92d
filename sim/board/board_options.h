// The board simulator's command line. The TCP port may be 0 for "any free port"; the
// start-up line then shows the real one, and the pty's path, so tests can run side by
// side.
#pragma once

#include "sim/board/board_fault.h"
#include "sim/board/board_slave.h"
#include "sim/board/board_wire.h"
#include "sim/support/option_reader.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim::board {

struct BoardOptions {
    bool tcp = true;
    std::uint32_t listenAddress = 0; // network byte order; 0 = every interface
    std::uint16_t tcpPort = kBoardTcpPort;
    bool pty = false;
    std::optional<std::string> serialDevice;
    BoardSlave::Config board;
    BoardFault fault;
    bool verbose = false;

    using Parsed = ParsedCommandLine<BoardOptions>;
    static Parsed parse(int argc, const char* const* argv);
    static std::string usage();
};

} // namespace sim::board
