// The simulated module's sockets and its one poll() loop: the TCP command port with
// several phones at once, the UDP discovery port, the relay route through a relay server, the
// pulse timers and the fault modes. main() parses the options, start()s this and run()s
// it. The loop blocks in poll() until a socket, a signal or the next deadline (a pulse
// end, a late reply, a registration) needs it.
#pragma once

#include "sim/module/module_channels.h"
#include "sim/module/module_fault.h"
#include "sim/module/module_frame_parser.h"
#include "sim/module/module_options.h"
#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/signal_watch.h"
#include "sim/support/unique_fd.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::module {

class ModuleServer {
public:
    explicit ModuleServer(ModuleOptions options);

    // Opens every socket and the signal descriptor; on failure fills `error` and opens
    // nothing that stays open.
    bool start(std::string& error);

    // "ampryx-module-sim: TCP 127.0.0.1:5000, UDP 127.0.0.1:5000, MAC 02414d505258"
    std::string listeningLine() const;

    // Serves until SIGINT or SIGTERM; the process exit code (0 on a clean stop).
    int run();

private:
    struct Outgoing {
        TimePoint due;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };

    struct Connection {
        UniqueFd fd;
        Ipv4Endpoint peer;
        ModuleFrameParser parser;
        std::deque<Outgoing> out;
        std::size_t queuedBytes = 0;
        bool waitingWritable = false;
        bool closed = false;
    };

    void handleSignals();
    void acceptClients();
    void readDiscovery();
    void readRelay(TimePoint now);
    void readClient(Connection& connection, TimePoint now);

    // Decodes what `parser` holds, applies the requests and returns their replies.
    std::vector<ModuleChannels::StatusReply> process(ModuleFrameParser& parser, const char* route,
                                                     const Ipv4Endpoint& peer, TimePoint now);

    void queueTcp(Connection& connection, const ModuleChannels::StatusReply& reply, TimePoint now);
    void queueRelay(const ModuleChannels::StatusReply& reply, TimePoint now);
    void flushClient(Connection& connection, TimePoint now);
    void flushRelay(TimePoint now);
    void sendRegistration(TimePoint now);
    void pushStatus(TimePoint now);
    std::optional<TimePoint> nextDeadline(TimePoint now) const;

    ModuleOptions options_;
    HexTrace trace_;
    ModuleFault fault_;
    ModuleChannels channels_;
    std::uint8_t lastDevice_;

    std::optional<SignalWatch> signals_;
    UniqueFd listener_;
    UniqueFd discovery_;
    Ipv4Endpoint tcpEndpoint_;
    Ipv4Endpoint udpEndpoint_;
    std::vector<std::unique_ptr<Connection>> clients_;
    bool stopping_ = false;

    // Relay route; unused without --relay-server.
    UniqueFd relay_;
    std::deque<Outgoing> relayOut_;
    TimePoint nextRegistration_{};
    std::optional<TimePoint> lastAck_;
    bool registered_ = false;
    bool relayRefusing_ = false;
};

} // namespace sim::module
