// The module's side of the relay route: a UDP socket of its own, connected to the relay
// server, on which the module registers every interval, hears the server's
// acknowledgements, takes the frames the server forwards from phones and sends its status
// replies back. Carrying the frames out is the module's business: they go to `onFrames`.
#pragma once

#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/mac_address.h"
#include "sim/support/reply_piece.h"
#include "sim/support/server_loop.h"
#include "sim/support/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim::module {

class ModuleRelayRoute {
public:
    // One datagram forwarded by the server, all of it frames.
    using FramesHandler =
        std::function<void(const std::uint8_t* data, std::size_t length, TimePoint now)>;

    ModuleRelayRoute(const Ipv4Endpoint& server, const MacAddress& mac,
                     std::chrono::seconds registerInterval, HexTrace trace, FramesHandler onFrames);

    bool open(std::string& error);
    int fd() const { return socket_.get(); }
    const Ipv4Endpoint& server() const { return server_; }

    // Takes one datagram from the server; false when none waits.
    bool readOne(TimePoint now);

    // Sends the pieces of one reply, each when it is due.
    void send(std::vector<ReplyPiece> pieces, TimePoint now);

    // Registers when an interval has passed (at once the first time) and sends the
    // pieces that have come due.
    void tick(TimePoint now);

    // The next registration or held-back piece.
    std::optional<TimePoint> nextDeadline() const;

private:
    struct Outgoing {
        TimePoint due;
        std::vector<std::uint8_t> bytes;
    };

    void sendRegistration(TimePoint now);
    void flush(TimePoint now);

    Ipv4Endpoint server_;
    MacAddress mac_;
    std::chrono::seconds interval_;
    HexTrace trace_;
    FramesHandler onFrames_;
    UniqueFd socket_;
    std::deque<Outgoing> out_;
    TimePoint nextRegistration_{}; // long past: the first registration goes at once
    std::optional<TimePoint> lastAck_;
    bool registered_ = false;
    bool refusing_ = false;
};

} // namespace sim::module
