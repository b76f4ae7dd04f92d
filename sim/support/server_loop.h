// The one poll() loop of every simulator: its signals, a TCP server with its clients,
// serial lines, datagram sockets and timers, all served by one thread that blocks in
// poll() until a descriptor, a signal or the next deadline needs it, so an idle
// simulator costs no CPU.
//
// Every peer gets its turn. Each round reads at most one chunk from each stream and a
// bounded number of datagrams from each socket, and hands what it read on at once: a peer
// that floods can neither hold the others back nor make a buffer grow with its flood. A
// TCP client that reads none of its replies is cut off once they pile up, and nothing it
// sent after that is carried out; on a serial line, which cannot be cut, the waiting
// replies are dropped instead. A client that has hung up no longer counts against the
// client cap, even before its hang-up has been read in the normal course.
//
// A simulator implements LoopService, and a LinkSession for each stream (its parser and
// what it keeps per peer); it registers its sockets here and calls run() from main().
#pragma once

#include "sim/support/hex_trace.h"
#include "sim/support/ipv4_endpoint.h"
#include "sim/support/reply_piece.h"
#include "sim/support/signal_watch.h"
#include "sim/support/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class StreamLink;

// What a simulator makes of one stream.
class LinkSession {
public:
    virtual ~LinkSession() = default;

    // Bytes just read from `link`, one bounded chunk at a time. Replies go out through
    // link.send(); once the link is closed, nothing more of it is to be carried out.
    virtual void received(StreamLink& link, const std::uint8_t* data, std::size_t length,
                          TimePoint now) = 0;

    // Every round, whether bytes came or not: silence may have ended a frame.
    virtual void idle(StreamLink& /*link*/, TimePoint /*now*/) {}

    // When idle() next has something to do, if ever.
    virtual std::optional<TimePoint> deadline() const { return std::nullopt; }
};

// The simulator behind the loop.
class LoopService {
public:
    virtual ~LoopService() = default;

    // The session of a stream the loop has just taken on: an accepted client or a serial
    // line.
    virtual std::unique_ptr<LinkSession> openSession(StreamLink& link) = 0;

    // One of the signals the loop was started with besides SIGINT and SIGTERM, which
    // stop it.
    virtual void signal(int /*signo*/) {}

    // The service's own timers due at `now`. Called first thing in a round, so that a
    // timer that ran out before a request came has done its work when the request is
    // served.
    virtual void tick(TimePoint /*now*/) {}

    // The earliest of the service's own timers.
    virtual std::optional<TimePoint> nextDeadline() const { return std::nullopt; }
};

// One byte stream the loop serves: a TCP client or a serial line.
class StreamLink {
public:
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    // "TCP 127.0.0.1:40312", "serial /dev/pts/7"
    const std::string& label() const { return label_; }
    bool serial() const { return serial_; }
    bool closed() const { return closed_; }

    // Queues the pieces of one reply, each to leave its delay after `now`, behind what
    // waits already: one wire, one stream, in order.
    void send(std::vector<ReplyPiece> pieces, TimePoint now);

private:
    friend class ServerLoop;

    struct Outgoing {
        TimePoint due;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };

    StreamLink(const char* tag, UniqueFd owned, int fd, std::string label, bool serial,
               std::size_t maxQueuedBytes)
        : tag_(tag), owned_(std::move(owned)), fd_(fd), label_(std::move(label)), serial_(serial),
          maxQueuedBytes_(maxQueuedBytes) {}

    const char* tag_;
    UniqueFd owned_; // a TCP client's socket; serial lines belong to the simulator
    int fd_;
    std::string label_;
    bool serial_;
    std::size_t maxQueuedBytes_;
    std::unique_ptr<LinkSession> session_;
    std::deque<Outgoing> out_;
    std::size_t queuedBytes_ = 0;
    bool waitingWritable_ = false;
    bool closed_ = false;
};

class ServerLoop {
public:
    struct Limits {
        // TCP clients at once; more are refused.
        std::size_t maxClients = 0;
        // Replies waiting for one link's peer to read them: far more than any peer that
        // reads leaves waiting, little enough that one that never reads costs nothing.
        std::size_t maxQueuedBytes = 64 * 1024;
    };

    // Logs under `tag`, the simulator's own, so the lines say whose they are.
    ServerLoop(const char* tag, LoopService& service, Limits limits, HexTrace trace);

    // Ignores SIGPIPE (a peer gone half-way through a write shows in send()) and takes
    // SIGINT, SIGTERM and `serviceSignals` as events of the loop. Call before any thread
    // starts (see SignalWatch).
    bool start(std::initializer_list<int> serviceSignals, std::string& error);

    // Opens the TCP server; `bound` gets where it ended up (the real port after port 0).
    bool listen(const Ipv4Endpoint& at, Ipv4Endpoint& bound, std::string& error);

    // Serves a serial line that the caller owns and keeps open while the loop runs.
    void addSerialLine(int fd, const std::string& path);

    // While `fd` is readable, calls `readOne` up to a bounded number of times a round,
    // until it returns false (nothing more to read for now).
    void watch(int fd, std::function<bool(TimePoint)> readOne);

    void forEachLink(const std::function<void(StreamLink&)>& visit);

    // TCP clients being served.
    std::size_t clientCount() const;

    // Serves until SIGINT or SIGTERM (0); 1 when poll() fails or nothing is left to serve.
    int run();

private:
    struct Watched {
        int fd;
        std::function<bool(TimePoint)> readOne;
    };

    void handleSignals();
    void addLink(UniqueFd owned, int fd, std::string label, bool serial);
    void acceptClients(TimePoint now);
    void readHungUpClients(TimePoint now);
    void readWatched(Watched& watched, TimePoint now);
    void readLink(StreamLink& link, TimePoint now);
    void flush(StreamLink& link, TimePoint now);
    void eraseClosed();
    std::optional<TimePoint> nextDeadline(TimePoint now) const;

    const char* tag_;
    LoopService& service_;
    Limits limits_;
    HexTrace trace_;
    std::optional<SignalWatch> signals_;
    UniqueFd listener_;
    // Set while accepting is paused for want of descriptors or memory: the waiting
    // connection keeps the listener readable, so polling it then would spin.
    std::optional<TimePoint> acceptPausedUntil_;
    std::vector<Watched> watched_;
    std::vector<std::unique_ptr<StreamLink>> links_;
    bool stopping_ = false;
};

} // namespace sim
