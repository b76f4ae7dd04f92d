// The relay server's socket, served from the simulators' one server loop: one UDP port
// for phones and modules alike, the dispatcher deciding what each datagram means. Besides
// the socket the loop wakes for the next route expiry.
#pragma once

#include "sim/relay_server/relay_dispatcher.h"
#include "sim/relay_server/relay_options.h"
#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/server_loop.h"
#include "sim/support/unique_fd.h"

#include <memory>
#include <optional>
#include <string>

namespace sim::relay {

class RelayServer : public LoopService {
public:
    explicit RelayServer(RelayOptions options);

    // Opens the socket and the signal descriptor; on failure fills `error`.
    bool start(std::string& error);

    // "ampryx-relay-server: UDP 127.0.0.1:45001, phone port 6000"
    std::string listeningLine() const;

    // Serves until SIGINT or SIGTERM; the process exit code (0 on a clean stop).
    int run() { return loop_.run(); }

    // The server has no streams: no TCP port, no serial line.
    std::unique_ptr<LinkSession> openSession(StreamLink&) override { return nullptr; }
    void tick(TimePoint now) override { dispatcher_.expire(now); }
    std::optional<TimePoint> nextDeadline() const override { return dispatcher_.nextExpiry(); }

private:
    bool readDatagram(TimePoint now);
    void send(const RelayDispatcher::Datagram& datagram);

    RelayOptions options_;
    HexTrace trace_;
    RelayDispatcher dispatcher_;
    ServerLoop loop_;
    UniqueFd socket_;
    Ipv4Endpoint endpoint_;
};

} // namespace sim::relay
