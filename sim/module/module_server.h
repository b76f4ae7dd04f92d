// The simulated module's sockets, served from the simulators' one server loop: the TCP
// command port with several phones at once, the UDP discovery port, and the relay route
// through a relay server. main() parses the options, start()s this and run()s it. Besides
// the sockets the loop wakes for the module's own deadlines: a pulse end, a late reply, a
// registration.
#pragma once

#include "sim/module/module_channels.h"
#include "sim/module/module_fault.h"
#include "sim/module/module_frame_parser.h"
#include "sim/module/module_options.h"
#include "sim/module/module_provisioning.h"
#include "sim/module/module_relay_route.h"
#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/log_throttle.h"
#include "sim/support/server_loop.h"
#include "sim/support/unique_fd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::module {

class ModuleServer : public LoopService {
public:
    explicit ModuleServer(ModuleOptions options);

    // Opens every socket and the signal descriptor; on failure fills `error` and opens
    // nothing that stays open.
    bool start(std::string& error);

    // "ampryx-module-sim: TCP 127.0.0.1:5000, UDP 127.0.0.1:5000, MAC 02414d505258"
    std::string listeningLine() const;

    // Serves until SIGINT or SIGTERM; the process exit code (0 on a clean stop).
    int run() { return loop_.run(); }

    std::unique_ptr<LinkSession> openSession(StreamLink& link) override;
    void signal(int signo) override;
    void tick(TimePoint now) override;
    std::optional<TimePoint> nextDeadline() const override;

private:
    class Session;

    // Carries out one item of `from`'s stream ("TCP 127.0.0.1:40312", "relay ..."): the
    // status reply owed to a request, nothing for a frame dropped.
    std::optional<ModuleChannels::StatusReply> carryOut(const ModuleFrameParser::Item& item,
                                                        const std::string& from, LogThrottle& drops,
                                                        TimePoint now);

    // What goes out for `reply` on `route` to `to` under the current fault.
    std::vector<ReplyPiece> shaped(const ModuleChannels::StatusReply& reply,
                                   ModuleFault::Route route, const std::string& to) const;

    bool readDiscovery();
    // Soft-AP datagrams on the discovery port; false when `data` is none of them.
    bool serveSoftAp(const std::uint8_t* data, std::size_t length, const Ipv4Endpoint& from);
    bool readOneKey(TimePoint now);
    bool readReadProbe();
    void oneKeyBlock(const OneKeyBlock& block, const std::vector<std::uint8_t>& raw,
                     const Ipv4Endpoint& from, TimePoint now);
    void sendDatagram(int fd, const Ipv4Endpoint& to, const std::uint8_t* data, std::size_t length,
                      const char* what) const;
    void report(TimePoint now);
    void relayFrames(const std::uint8_t* data, std::size_t length, TimePoint now);
    void pushStatus(TimePoint now);

    ModuleOptions options_;
    HexTrace trace_;
    ModuleFault fault_;
    ModuleChannels channels_;
    std::uint8_t lastDevice_;
    ServerLoop loop_;
    UniqueFd discovery_;
    Ipv4Endpoint tcpEndpoint_;
    Ipv4Endpoint udpEndpoint_;
    LogThrottle discoveryJunk_;
    std::optional<ModuleRelayRoute> relay_;
    LogThrottle relayDrops_;

    // One-key set-up: the listener, the decoder of its lengths (one sender at a time),
    // the socket the module reports from once set up, and what is due on it.
    struct PendingAck {
        TimePoint due;
        std::vector<std::uint8_t> bytes;
        Ipv4Endpoint to;
        Ipv4Endpoint phone; // where the reports go after it
    };
    UniqueFd oneKey_;
    Ipv4Endpoint oneKeyEndpoint_;
    OneKeyDecoder decoder_;
    std::optional<Ipv4Endpoint> decoderSender_;
    std::vector<std::uint8_t> lastBlock_;
    LogThrottle badBlocks_;
    UniqueFd reporter_;
    Ipv4Endpoint reporterEndpoint_;
    std::optional<PendingAck> pendingAck_;
    std::optional<TimePoint> nextReport_;
    int reportsLeft_ = 0;
    Ipv4Endpoint reportTo_;

    // Soft-AP: the read port.
    UniqueFd readProbe_;
    Ipv4Endpoint readProbeEndpoint_;
    LogThrottle readProbeJunk_;
};

} // namespace sim::module
