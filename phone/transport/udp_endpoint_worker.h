// The inside of a UdpEndpoint: its serial work queue. Everything below "worker thread
// only" is touched by the worker thread alone, so the socket state needs no lock. The
// gate is the one piece of state other threads share with it: callers' threads for
// sends that leave at once, and the delegate queue's thread when it reads the sockets
// itself.
//
// Its work is spread by concern: the thread, its job queue and epoll loop in
// udp_endpoint_worker.cpp; the sockets, the operations on them and receiving in
// udp_endpoint_sockets.cpp; the send queue in udp_send_queue.cpp.
#pragma once

#include "phone/platform/dispatch_queue.h"
#include "phone/transport/host_resolver.h"
#include "phone/transport/udp_datagram_reader.h"
#include "phone/transport/udp_destination.h"
#include "phone/transport/udp_endpoint.h"
#include "phone/transport/udp_endpoint_delivery.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace udp_worker {

inline constexpr const char* kTag = "UdpEndpoint";

// Our own failure reason: the work queue could not watch a socket.
inline constexpr const char* kWatchFailedText = "Error in epoll_ctl() function";

// Datagrams handed to the kernel in one sendmmsg. Each is still one datagram on the
// wire; batching only saves system calls and, more so, wake-ups of the receiving side
// when a burst of sends is queued.
inline constexpr std::size_t kSendBatch = 64;

// Bursts at least this long leave with their socket out of the epoll set (see
// pumpSends); for fewer datagrams taking it out and back costs more than it saves.
inline constexpr std::size_t kUnwatchedBurst = 8;

inline constexpr int kWaitForever = -1;

using Clock = std::chrono::steady_clock;

} // namespace udp_worker

struct UdpEndpoint::Worker {
    using Event = UdpEndpointDelivery::Event;
    using Kind = UdpEndpointDelivery::Kind;

    enum class Lookup { Pending, Done, Failed };

    struct SendRequest {
        std::uint64_t id = 0;
        std::vector<std::uint8_t> data;
        double timeoutSeconds = -1;
        long tag = 0;
        Lookup lookup = Lookup::Pending;
        UdpDestination destination;
        std::unique_ptr<UdpError> error; // when the lookup failed
        std::uint16_t port = 0;
        // The errno with which the system refused it on the caller's thread: it closes
        // the endpoint when its turn comes, as if refused here.
        int refusedWith = 0;
    };

    struct LookupDone {
        std::uint64_t id = 0;
        HostLookup lookup;
    };

    using Job = std::variant<SendRequest, LookupDone, std::function<void()>>;

    // The work queue as a DispatchQueue, for callbacks on it and for users' own work.
    class Queue final : public DispatchQueue {
    public:
        explicit Queue(Worker& w) : worker_(w) {}
        void async(std::function<void()> work) override {
            if (work) {
                worker_.push(std::move(work));
            }
        }
        bool isCurrent() const override { return worker_.onWorkQueue(); }

    private:
        Worker& worker_;
    };

    // What another thread needs to send or read at once, and may only use under the
    // lock: the work queue takes the lock to close a socket, so no send or read from
    // outside can reach a descriptor number that has been closed and reused meanwhile.
    struct Gate {
        std::mutex mutex;
        // The sockets while the endpoint is bound and open; -1 otherwise.
        int socket4 = -1;
        int socket6 = -1;
        // Requests handed to the work queue whose outcome has not yet been handed on to
        // the delivery. While any is, a send must queue behind it to keep the order of
        // sends and of their callbacks.
        std::size_t queued = 0;
        // The sockets while the delegate queue watches them for reading; -1 otherwise.
        int read4 = -1;
        int read6 = -1;
        std::vector<std::unique_ptr<DispatchQueue::ReadWatch>> watches;
        // Set once, before the thread starts.
        std::unique_ptr<UdpDatagramReader> reader;
        std::shared_ptr<UdpEndpointDelivery> delivery;
        std::weak_ptr<Worker> worker;
        std::vector<Event> batch; // what a read under the lock took
    };

    Worker();
    static void start(const std::shared_ptr<Worker>& self);

    ~Worker();
    void stop();

    bool started() const { return ready; }
    bool onWorkQueue() const { return std::this_thread::get_id() == threadId; }

    // --- any thread ---

    void push(Job job);
    void runSync(const std::function<void()>& fn);
    void submit(SendRequest r, bool mayGoNow);
    bool nothingIncoming();

    // --- worker thread only ---

    void run();
    void takeJobs(std::vector<Job>& jobs);
    void socketReady(int fd, std::uint32_t what);
    void flushEvents();
    bool handOnLocked();
    void queueEvent(Kind kind, long tag, std::unique_ptr<UdpError> error = nullptr);

    // Sockets ----------------------------------------------------------------------

    int createSocket(int family, UdpError& error);
    bool watch(int fd, UdpError& error);
    bool ensureSockets(UdpError& error);
    void setBound();
    void setBoundLocked();
    void closeSockets();
    epoll_event interestIn(int fd) const;
    void updateInterest(int fd);
    bool rewatch(int fd);
    void closeWithError(std::unique_ptr<UdpError> error);

    // Operations ---------------------------------------------------------------------

    bool bindToPort(std::uint16_t port, UdpError& error);
    bool beginReceiving(UdpError& error);
    void watchSockets();
    static bool readWatched(const std::shared_ptr<Gate>& g, int fd, bool here);
    void endWatchesHere();
    bool enableBroadcast(bool flag, UdpError& error);
    std::uint16_t localPort() const;
    void receiveFrom(int fd);

    // Sending --------------------------------------------------------------------------

    bool queueSend(SendRequest request);
    SendRequest* findRequest(std::uint64_t id);
    void lookupDone(LookupDone& done);
    void startCurrent();
    void finishCurrent(Kind kind, std::unique_ptr<UdpError> error = nullptr);
    void addToBatch(std::size_t i, const SendRequest& r, const UdpDestination::Target& t);
    void pumpSends();
    void stopWaitingForWritable();
    int waitMs() const;
    void expireCurrentSend();

    // Set once, before the thread starts.
    std::shared_ptr<UdpEndpointDelivery> delivery;
    Queue queue;
    int epollFd = -1;
    int wakeFd = -1;
    bool ready = false;
    std::thread thread;
    std::thread::id threadId;
    std::unique_ptr<HostResolver> resolver;

    std::mutex incomingMutex;
    std::vector<Job> incoming;
    bool wakePending = false;

    const std::shared_ptr<Gate> gateOwner = std::make_shared<Gate>();
    Gate& gate = *gateOwner;

    std::atomic<bool> closedFlag{false};
    // In epoll_wait, for the choice of submit(); nothing depends on it being exact.
    std::atomic<bool> asleep{false};
    std::atomic<std::uint64_t> nextSendId{1};

    // Worker thread only.
    bool stopping = false;
    bool ipv4Enabled = true;
    bool ipv6Enabled = true;
    int socket4 = -1;
    int socket6 = -1;
    bool socketsCreated = false;
    bool bound = false;
    bool receiving = false;
    bool watched = false; // the delegate queue's thread reads the sockets
    bool closed = false;
    int writableWaitFd = -1;
    std::deque<SendRequest> sendQueue; // the head is the current request
    // Sends a callback on this queue made, queued but not yet pumped.
    bool sendsWaiting = false;
    // Jobs taken from `incoming` behind the one running: a send made by that job was
    // made after them.
    std::size_t jobsInHand = 0;
    // Requests finished (or dropped) since the gate last heard of it.
    std::size_t finished = 0;
    bool currentStarted = false;
    std::optional<udp_worker::Clock::time_point> deadline;
    std::vector<Event> pending;
    std::array<mmsghdr, udp_worker::kSendBatch> sendMessages{};
    std::array<iovec, udp_worker::kSendBatch> sendIov{};
};
