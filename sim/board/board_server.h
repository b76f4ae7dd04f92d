// The simulated board's links: a TCP server with one or several clients, and serial lines
// (a pty of its own, a real device), all served by one board from the simulators' one
// server loop. main() parses the options, start()s this and run()s it. Besides the links
// the loop wakes for the board's own deadlines: a pulse end, a held-back reply piece, the
// silence that ends a cut frame.
#pragma once

#include "sim/board/board_options.h"
#include "sim/board/board_serial_port.h"
#include "sim/board/board_slave.h"
#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/server_loop.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::board {

class BoardServer : public LoopService {
public:
    explicit BoardServer(BoardOptions options);

    // Opens the listener, the serial lines and the signal descriptor; on failure fills
    // `error`, and whatever was opened closes again.
    bool start(std::string& error);

    // "zelkor-board-sim: TCP 127.0.0.1:40117, serial /dev/pts/7, slave 1"
    std::string listeningLine() const;

    // Serves until SIGINT or SIGTERM; the process exit code (0 on a clean stop).
    int run() { return loop_.run(); }

    std::unique_ptr<LinkSession> openSession(StreamLink& link) override;
    void signal(int signo) override;
    void tick(TimePoint now) override;
    std::optional<TimePoint> nextDeadline() const override;

private:
    class Session;

    BoardOptions options_;
    HexTrace trace_;
    BoardSlave board_;
    ServerLoop loop_;
    Ipv4Endpoint tcpEndpoint_;
    std::vector<BoardSerialPort> ports_;
};

} // namespace sim::board
