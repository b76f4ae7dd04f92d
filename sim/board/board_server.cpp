/*
 * Joins one BoardSlave to the shared ServerLoop. start() opens the TCP listener and the serial
 * lines, and the loop calls openSession() for each link. Each Session feeds received bytes through
 * its own frame parser, hands complete frames to the board and sends back the pieces the board
 * returns. SIGUSR1 advances the board's BoardFault setting and SIGUSR2 clears it. tick() and
 * nextDeadline() make the loop wake when a pulse ends.
 */
#include "sim/board/board_server.h"

#include "sim/board/board_frame_parser.h"
#include "sim/support/log_throttle.h"

#include "common/log.h"

#include <csignal>

namespace sim::board {

namespace {

constexpr const char* kTag = "board-server";

// One tool talks to a board; a handful of clients allows a second tool or a test probe.
// More than this is a leak in a test or a flood.
constexpr std::size_t kMaxClients = 16;

} // namespace

// One link's frames: its parser, and what it has dropped lately.
class BoardServer::Session : public LinkSession {
public:
    Session(BoardServer& server, std::string label) : server_(server), label_(std::move(label)) {}

    // Runs of dropped bytes that the throttle held back since its last line would otherwise go
    // unreported; the count is given once, when the link's session ends.
    ~Session() override {
        if (drops_.heldBack() > 0) {
            common::logLine(kTag, "%s left after %zu more run(s) of dropped bytes", label_.c_str(),
                            drops_.heldBack());
        }
    }

    void received(StreamLink& link, const std::uint8_t* data, std::size_t length,
                  TimePoint now) override {
        parser_.append(data, length, now);
        process(link, now);
    }

    // Also when nothing came: silence may have ended a cut frame.
    void idle(StreamLink& link, TimePoint now) override { process(link, now); }

    std::optional<TimePoint> deadline() const override { return parser_.silenceDeadline(); }

private:
    void process(StreamLink& link, TimePoint now) {
        // A link that was cut off carries out nothing more of what it sent.
        while (!link.closed()) {
            const auto item = parser_.next(now);
            if (!item) {
                return;
            }
            // Skipped items are bytes the parser threw away; they are logged but never reach the
            // board.
            if (item->kind == BoardFrameParser::Item::Kind::Skipped) {
                reportDropped(*item, now);
                continue;
            }
            server_.trace_.bytes(kTag, "in  " + label_, item->bytes.data(), item->bytes.size());
            std::vector<BoardFault::Piece> pieces = server_.board_.handle(*item, now);
            // Only with tracing on: a reply withheld in Silent mode is logged so that its absence
            // shows, while empty answers for other slaves or broadcasts stay unlogged.
            if (pieces.empty() && server_.trace_.enabled() &&
                server_.board_.fault().mode() == BoardFault::Mode::Silent) {
                common::logLine(kTag, "silent: no reply on %s", label_.c_str());
            }
            link.send(std::move(pieces), now);
        }
    }

    void reportDropped(const BoardFrameParser::Item& item, TimePoint now) {
        // Runs the throttle turns away are counted and reported as a note on the next admitted
        // line, or in the destructor.
        if (!drops_.admit(now)) {
            return;
        }
        common::logLine(
            kTag, "dropped %zu byte(s) from %s (%s): %s%s", item.bytes.size(), label_.c_str(),
            item.reason.c_str(),
            hexPreview(item.bytes.data(), item.bytes.size(), kDroppedBytesShown).c_str(),
            drops_.takeHeldBackNote().c_str());
    }

    BoardServer& server_;
    std::string label_;
    BoardFrameParser parser_;
    LogThrottle drops_;
};

// The members are initialised in declaration order, so options_ is filled before trace_, board_
// and loop_ read from it; reordering the fields would make them read an unset options_.
BoardServer::BoardServer(BoardOptions options)
    : options_(std::move(options)), trace_(options_.verbose), board_(options_.board),
      loop_(kTag, *this, {kMaxClients}, trace_) {
    board_.setFault(options_.fault);
}

bool BoardServer::start(std::string& error) {
    if (!loop_.start({SIGUSR1, SIGUSR2}, error)) {
        return false;
    }
    if (options_.tcp &&
        !loop_.listen({options_.listenAddress, options_.tcpPort}, tcpEndpoint_, error)) {
        return false;
    }
    if (options_.pty) {
        auto port = BoardSerialPort::openPty(error);
        if (!port) {
            return false;
        }
        ports_.push_back(std::move(*port));
    }
    if (options_.serialDevice) {
        auto port = BoardSerialPort::openDevice(*options_.serialDevice, error);
        if (!port) {
            return false;
        }
        ports_.push_back(std::move(*port));
    }
    // Lines are handed to the loop only after every open has succeeded, so a failing device leaves
    // no line registered.
    for (const auto& port : ports_) {
        loop_.addSerialLine(port.fd(), port.path());
    }
    return true;
}

std::string BoardServer::listeningLine() const {
    std::vector<std::string> parts;
    if (options_.tcp) {
        parts.push_back("TCP " + tcpEndpoint_.toString());
    }
    for (const auto& port : ports_) {
        parts.push_back("serial " + port.path());
    }
    // The slave address is always named; the BoardFault setting appears only when its mode is not
    // None. With TCP off and no ports, the slave part comes first.
    parts.push_back("slave " + std::to_string(options_.board.address));
    if (board_.fault().mode() != BoardFault::Mode::None) {
        parts.push_back("fault " + board_.fault().toString());
    }
    std::string line = "zelkor-board-sim:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? " " : ", ") + parts[i];
    }
    return line;
}

std::unique_ptr<LinkSession> BoardServer::openSession(StreamLink& link) {
    return std::make_unique<Session>(*this, link.label());
}

void BoardServer::signal(int signo) {
    const BoardFault& fault = board_.fault();
    board_.setFault(signo == SIGUSR1 ? fault.next() : fault.cleared());
    common::logLine(kTag, "fault now %s", board_.fault().toString().c_str());
}

void BoardServer::tick(TimePoint now) {
    // expire() reports only real changes, so a pulse that ends at the level the bit already holds
    // logs nothing.
    if (board_.outputs().expire(now)) {
        common::logLine(kTag, "pulse ended: outputs now %04X", board_.outputs().word());
    }
}

std::optional<TimePoint> BoardServer::nextDeadline() const {
    return board_.outputs().nextDeadline();
}

} // namespace sim::board
