// The simulated board's links and its one poll() loop: a TCP server with one or several
// clients, and serial lines (a pty of its own, a real device), all served by one board.
// main() parses the options, start()s this and run()s it. The loop blocks in poll() until
// a descriptor, a signal or the next deadline (a pulse end, a held-back reply piece, the
// silence that ends a cut frame) needs it; an idle board costs no CPU.
#pragma once

#include "sim/board/board_fault.h"
#include "sim/board/board_frame_parser.h"
#include "sim/board/board_options.h"
#include "sim/board/board_serial_port.h"
#include "sim/board/board_slave.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/signal_watch.h"
#include "sim/support/unique_fd.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::board {

class BoardServer {
public:
    explicit BoardServer(BoardOptions options);

    // Opens the listener, the serial lines and the signal descriptor; on failure fills
    // `error`, and whatever was opened closes again.
    bool start(std::string& error);

    // "zelkor-board-sim: TCP 127.0.0.1:40117, serial /dev/pts/7, slave 1"
    std::string listeningLine() const;

    // Serves until SIGINT or SIGTERM; the process exit code (0 on a clean stop).
    int run();

private:
    struct Outgoing {
        TimePoint due;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };

    struct Link {
        UniqueFd owned; // a TCP client's socket; serial lines belong to `ports_`
        int fd = -1;
        std::string label; // "TCP 127.0.0.1:40312", "serial /dev/pts/7"
        bool serial = false;
        BoardFrameParser parser;
        std::deque<Outgoing> out;
        std::size_t queuedBytes = 0;
        bool waitingWritable = false;
        bool closed = false;
    };

    void handleSignals();
    void acceptClients();
    void readLink(Link& link, TimePoint now);
    void process(Link& link, TimePoint now);
    void queue(Link& link, std::vector<BoardFault::Piece> pieces, TimePoint now);
    void flush(Link& link, TimePoint now);
    std::optional<TimePoint> nextDeadline(TimePoint now) const;

    BoardOptions options_;
    BoardSlave board_;
    std::optional<SignalWatch> signals_;
    UniqueFd listener_;
    Ipv4Endpoint tcpEndpoint_;
    std::vector<BoardSerialPort> ports_;
    std::vector<std::unique_ptr<Link>> links_;
    bool stopping_ = false;
};

} // namespace sim::board
