// The relay server's socket and its poll() loop: one UDP port for phones and modules
// alike, the dispatcher deciding what each datagram means. The loop blocks until a
// datagram, a signal or the next route expiry.
#pragma once

#include "sim/relay_server/relay_dispatcher.h"
#include "sim/relay_server/relay_options.h"
#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/signal_watch.h"
#include "sim/support/unique_fd.h"

#include <optional>
#include <string>

namespace sim::relay {

class RelayServer {
public:
    explicit RelayServer(RelayOptions options);

    // Opens the socket and the signal descriptor; on failure fills `error`.
    bool start(std::string& error);

    // "ampryx-relay-server: UDP 127.0.0.1:45001, phone port 6000"
    std::string listeningLine() const;

    // Serves until SIGINT or SIGTERM; the process exit code (0 on a clean stop).
    int run();

private:
    void readDatagrams(TimePoint now);
    void send(const RelayDispatcher::Datagram& datagram);

    RelayOptions options_;
    HexTrace trace_;
    RelayDispatcher dispatcher_;
    std::optional<SignalWatch> signals_;
    UniqueFd socket_;
    Ipv4Endpoint endpoint_;
};

} // namespace sim::relay
