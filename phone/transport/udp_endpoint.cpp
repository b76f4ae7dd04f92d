#include "phone/transport/udp_endpoint.h"

#include "common/log.h"
#include "phone/platform/dispatch_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace {

constexpr const char* kTag = "UdpEndpoint";
// The work queue's label on the phone platform, and what `top -H` shows here.
constexpr const char* kThreadName = "UdpEndpoint";

// The wake-up eventfd and at most two sockets.
constexpr int kMaxEpollEvents = 3;
constexpr int kWaitForever = -1;

// Datagrams read from one socket per wake-up. epoll is level-triggered, so the rest
// are read on the next round; in between, queued sends and waiting callers get their
// turn even while a peer floods the port.
constexpr std::size_t kMaxDatagramsPerWake = 128;

// Time limits beyond this are as good as none, and larger ones would overflow the
// clock's arithmetic.
constexpr double kMaxTimeoutSeconds = 1e7;

constexpr int kOptionOn = 1;

// Our own failure reason: the work queue could not watch a new socket.
constexpr const char* kWatchFailedText = "Error in epoll_ctl() function";

// Datagrams handed to the kernel in one sendmmsg, and taken from it in one recvmmsg.
// Each is still one datagram on the wire; batching only saves system calls and, more
// so, wake-ups of the receiving side when a burst of sends is queued.
constexpr std::size_t kSendBatch = 64;
constexpr std::size_t kReceiveBatch = 16;
constexpr std::size_t kReceiveRounds = kMaxDatagramsPerWake / kReceiveBatch;

// Buffers of delivered datagrams kept for reuse, and the largest kept: as many as a
// burst needs, without holding on to memory after a flood of long datagrams.
constexpr std::size_t kMaxSpareBuffers = 256;
constexpr std::size_t kRecycledCapacity = 2048;

constexpr std::size_t kReceiveBufferSize =
    std::max(UdpEndpoint::kMaxReceiveSizeIPv4, UdpEndpoint::kMaxReceiveSizeIPv6);

using Clock = std::chrono::steady_clock;

UdpError endpointError(UdpEndpoint::ErrorCode code, const char* text) {
    return UdpError{UdpEndpoint::kErrorDomain, code, text, {}};
}

UdpError posixError(int err, const char* reason) {
    char buffer[256];
    // The GNU strerror_r: returns the text, in `buffer` or a static string.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return UdpError{UdpEndpoint::kPosixErrorDomain, err, text, reason};
}

UdpError netDbError(int status) {
    return UdpError{UdpEndpoint::kNetDbErrorDomain, status, gai_strerror(status), {}};
}

void report(UdpError* out, const UdpError& error) {
    if (out != nullptr) {
        *out = error;
    }
}

// A socket address as the receive callback hands it out.
struct RawAddress {
    std::array<std::uint8_t, sizeof(sockaddr_in6)> bytes{};
    std::size_t length = 0;
};

} // namespace

// ---------------------------------------------------------------------------------
// Delivery: what the work queue hands to the delegate queue. It outlives the endpoint
// for as long as callbacks for it are queued; `endpoint` is cleared when the endpoint
// dies, and everything still queued is then dropped.

struct UdpEndpoint::Delivery : std::enable_shared_from_this<Delivery> {
    enum class Kind { Received, Sent, NotSent, Closed };

    struct Event {
        Kind kind = Kind::Received;
        long tag = 0;
        std::vector<std::uint8_t> data;
        RawAddress address;
        std::unique_ptr<UdpError> error;
    };

    Delivery(UdpEndpoint* e, UdpEndpointDelegate* d, DispatchQueue* q)
        : endpoint(e), delegate(d), queue(q) {}

    // From the work queue. One drain is queued per burst, not one per event: under load
    // a single wake-up of the GUI thread hands over everything that arrived meanwhile.
    void post(std::vector<Event>& batch) {
        if (batch.empty()) {
            return;
        }
        if (queue == nullptr || endpoint.load() == nullptr) {
            batch.clear();
            return;
        }
        bool schedule = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (outbox.empty()) {
                outbox.swap(batch); // hands over the capacity too: no allocation per burst
            } else {
                std::move(batch.begin(), batch.end(), std::back_inserter(outbox));
            }
            schedule = !drainScheduled;
            drainScheduled = true;
        }
        batch.clear();
        if (schedule) {
            scheduleDrain();
        }
    }

    // On the delegate queue. Takes the whole outbox under one lock into `inHand`, which
    // only the delegate queue touches; a callback that spins a nested event loop gets the
    // rest of it delivered in that loop, in order, by the drain queued ahead for that
    // case. Delivers only what was there when it started, so a flood does not starve
    // the GUI thread's other events.
    void drain() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            drainScheduled = false;
            if (nextInHand == inHand.size()) {
                inHand.clear();
                nextInHand = 0;
                inHand.swap(outbox);
            } else {
                std::move(outbox.begin(), outbox.end(), std::back_inserter(inHand));
                outbox.clear();
            }
            recycleBuffersLocked();
        }
        std::size_t budget = inHand.size() - nextInHand;
        if (budget > 1) {
            scheduleDrainOnce();
        }
        for (; budget > 0 && nextInHand < inHand.size(); --budget) {
            // Moved out first: a nested drain inside the callback may reshape `inHand`.
            Event event = std::move(inHand[nextInHand++]);
            deliver(event);
            if (event.kind == Kind::Received && event.data.capacity() <= kRecycledCapacity) {
                event.data.clear();
                recycled.push_back(std::move(event.data));
            }
        }
    }

    // The worker takes the buffers of delivered datagrams back, so that a steady stream
    // costs no allocation per datagram.
    void takeSpareBuffers(std::vector<std::vector<std::uint8_t>>& into) {
        const std::lock_guard<std::mutex> lock(mutex);
        into.swap(spareBuffers);
    }

    void recycleBuffersLocked() {
        while (!recycled.empty() && spareBuffers.size() < kMaxSpareBuffers) {
            spareBuffers.push_back(std::move(recycled.back()));
            recycled.pop_back();
        }
        recycled.clear();
    }

    void deliver(const Event& event) {
        // Read afresh for every event: an earlier callback of this drain may have
        // destroyed or closed the endpoint, or cleared the delegate.
        UdpEndpoint* const e = endpoint.load();
        if (e == nullptr || (closedByUser.load() && event.kind != Kind::Closed)) {
            return;
        }
        UdpEndpointDelegate* const d = delegate.load();
        if (d == nullptr) {
            return;
        }
        switch (event.kind) {
        case Kind::Received:
            // Reused between events: one allocation per drain, not per datagram.
            addressScratch.assign(event.address.bytes.begin(),
                                  event.address.bytes.begin() +
                                      static_cast<std::ptrdiff_t>(event.address.length));
            d->udpSocketDidReceiveData(*e, event.data, addressScratch);
            break;
        case Kind::Sent:
            d->udpSocketDidSendDataWithTag(*e, event.tag);
            break;
        case Kind::NotSent:
            d->udpSocketDidNotSendDataWithTag(*e, event.tag, *event.error);
            break;
        case Kind::Closed:
            d->udpSocketDidClose(*e, event.error.get());
            break;
        }
    }

    void scheduleDrain() {
        queue->async([self = shared_from_this()] { self->drain(); });
    }

    void scheduleDrainOnce() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (drainScheduled) {
                return;
            }
            drainScheduled = true;
        }
        scheduleDrain();
    }

    std::atomic<UdpEndpoint*> endpoint;
    std::atomic<UdpEndpointDelegate*> delegate;
    DispatchQueue* const queue;
    // Set by close(): from then on only the didClose callback goes through.
    std::atomic<bool> closedByUser{false};

    std::mutex mutex;
    std::vector<Event> outbox;
    bool drainScheduled = false;
    std::vector<std::vector<std::uint8_t>> spareBuffers;

    // Only touched on the delegate queue.
    std::vector<Event> inHand;
    std::size_t nextInHand = 0;
    std::vector<std::vector<std::uint8_t>> recycled;
    std::vector<std::uint8_t> addressScratch;
};

// ---------------------------------------------------------------------------------
// Worker: the serial work queue. Everything below "worker thread only" is touched by
// the worker thread alone, so the socket state needs no lock.

struct UdpEndpoint::Worker {
    using Event = Delivery::Event;
    using Kind = Delivery::Kind;

    enum class Lookup { Pending, Done, Failed };

    struct SendRequest {
        std::uint64_t id = 0;
        std::vector<std::uint8_t> data;
        double timeoutSeconds = -1;
        long tag = 0;
        Lookup lookup = Lookup::Pending;
        std::optional<sockaddr_in> ipv4;
        std::optional<sockaddr_in6> ipv6;
        std::unique_ptr<UdpError> error; // when the lookup failed
        std::uint16_t port = 0;
    };

    struct LookupDone {
        std::uint64_t id = 0;
        HostLookup lookup;
    };

    using Job = std::variant<SendRequest, LookupDone, std::function<void()>>;

    explicit Worker(std::shared_ptr<Delivery> d) : delivery(std::move(d)) {
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epollFd < 0 || wakeFd < 0) {
            common::logLine(kTag, "cannot set up the work queue: %s", std::strerror(errno));
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) < 0) {
            common::logLine(kTag, "cannot watch the wake-up descriptor: %s", std::strerror(errno));
            return;
        }
        resolver = std::make_unique<HostResolver>([this](std::uint64_t id, HostLookup lookup) {
            push(LookupDone{id, std::move(lookup)});
        });
        thread = std::thread([this] { run(); });
    }

    ~Worker() {
        // The resolver first: once it is gone no answer is pushed here any more. It does
        // not wait for a lookup in progress.
        resolver.reset();
        if (thread.joinable()) {
            push(std::function<void()>([this] { stopping = true; }));
            thread.join();
        }
        closeSockets();
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
        if (epollFd >= 0) {
            ::close(epollFd);
        }
    }

    bool started() const { return thread.joinable(); }

    // --- any thread ---

    void push(Job job) {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(incomingMutex);
            incoming.push_back(std::move(job));
            wake = !wakePending;
            wakePending = true;
        }
        // One write per burst: while the worker has not taken the queue yet, another
        // write would only cost a system call.
        if (wake) {
            const std::uint64_t one = 1;
            while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    // Runs `fn` on the work queue and waits for it, blocked on a condition variable.
    void runSync(const std::function<void()>& fn) {
        if (std::this_thread::get_id() == thread.get_id()) {
            fn();
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        push(std::function<void()>([&] {
            fn();
            // Whatever the call caused (a didClose) is on its way before the caller
            // goes on.
            flushEvents();
            const std::lock_guard<std::mutex> lock(m);
            done = true;
            // Under the lock: the caller may return, and destroy `cv`, once it sees
            // `done`.
            cv.notify_one();
        }));
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }

    // --- worker thread only ---

    void run() {
        pthread_setname_np(pthread_self(), kThreadName);
        // A batch thread does not preempt the thread that woke it. A datagram arriving
        // while the sender is still handing over a burst then waits for the rest of the
        // burst instead of being read alone, and the GUI thread is not interrupted for
        // every datagram: a burst costs a few wake-ups, not one per datagram. Without
        // the permission the thread simply stays a normal one.
        sched_param batch{};
        batch.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
        std::vector<Job> jobs;
        std::array<epoll_event, kMaxEpollEvents> events{};
        while (!stopping) {
            const int n = epoll_wait(epollFd, events.data(), kMaxEpollEvents, waitMs());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Only a broken descriptor gets here; carrying on would spin.
                common::logLine(kTag, "epoll_wait failed: %s", std::strerror(errno));
                std::abort();
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
                if (fd == wakeFd) {
                    takeJobs(jobs);
                } else if (fd >= 0 && (fd == socket4 || fd == socket6)) {
                    socketReady(fd, what);
                }
                // Anything else was closed by a job of this round; its event is stale.
            }
            expireCurrentSend();
            flushEvents();
        }
    }

    void takeJobs(std::vector<Job>& jobs) {
        std::uint64_t count = 0;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        {
            const std::lock_guard<std::mutex> lock(incomingMutex);
            jobs.swap(incoming);
            wakePending = false;
        }
        // Sends queued in one go leave in one go; a call waiting in between sees the
        // sends queued before it already on their way, as on a serial queue.
        bool sendsQueued = false;
        for (Job& job : jobs) {
            if (auto* send = std::get_if<SendRequest>(&job)) {
                sendsQueued = queueSend(std::move(*send)) || sendsQueued;
                continue;
            }
            if (sendsQueued) {
                pumpSends();
                sendsQueued = false;
            }
            if (auto* done = std::get_if<LookupDone>(&job)) {
                lookupDone(*done);
            } else {
                std::get<std::function<void()>>(job)();
            }
        }
        if (sendsQueued) {
            pumpSends();
        }
        jobs.clear();
    }

    void socketReady(int fd, std::uint32_t what) {
        if ((what & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) {
            if (receiving) {
                receiveFrom(fd);
            } else if ((what & EPOLLERR) != 0) {
                // epoll reports a pending socket error whether asked or not; reading it
                // clears it, or the loop would wake for it for ever.
                int err = 0;
                socklen_t length = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
                common::logLine(kTag, "socket error while not receiving: %s", std::strerror(err));
            }
        }
        if ((what & EPOLLOUT) != 0 && fd == writableWaitFd && fd >= 0) {
            stopWaitingForWritable();
            pumpSends();
        }
    }

    void flushEvents() { delivery->post(pending); }

    void queueEvent(Kind kind, long tag, std::unique_ptr<UdpError> error = nullptr) {
        Event e;
        e.kind = kind;
        e.tag = tag;
        e.error = std::move(error);
        pending.push_back(std::move(e));
    }

    // Sockets ----------------------------------------------------------------------

    int createSocket(int family, UdpError& error) {
        const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = posixError(errno, kSocketFailedText);
            return -1;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            error = posixError(errno, kNonBlockingFailedText);
            ::close(fd);
            return -1;
        }
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &kOptionOn, sizeof kOptionOn) < 0) {
            error = posixError(errno, kReuseAddressFailedText);
            ::close(fd);
            return -1;
        }
        // Without it the IPv6 socket would also claim the port for IPv4, and the IPv4
        // socket's bind to the same port would fail.
        if (family == AF_INET6 &&
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &kOptionOn, sizeof kOptionOn) < 0) {
            error = posixError(errno, kSetSockOptFailedText);
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool watch(int fd, UdpError& error) {
        epoll_event ev{};
        ev.events = 0;
        ev.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) < 0) {
            error = posixError(errno, kWatchFailedText);
            return false;
        }
        return true;
    }

    bool ensureSockets(UdpError& error) {
        if (socketsCreated) {
            return true;
        }
        if (!ipv4Enabled && !ipv6Enabled) {
            error = endpointError(kBadConfigError, kBothFamiliesDisabledText);
            return false;
        }
        int fd4 = -1;
        int fd6 = -1;
        if (ipv4Enabled) {
            fd4 = createSocket(AF_INET, error);
            if (fd4 < 0) {
                return false;
            }
        }
        if (ipv6Enabled) {
            fd6 = createSocket(AF_INET6, error);
            // A kernel without IPv6 leaves the endpoint IPv4-only rather than useless.
            if (fd6 < 0 && !(error.code == EAFNOSUPPORT && fd4 >= 0)) {
                if (fd4 >= 0) {
                    ::close(fd4);
                }
                return false;
            }
            if (fd6 < 0) {
                common::logLine(kTag, "no IPv6 on this system; IPv4 only");
            }
        }
        if ((fd4 >= 0 && !watch(fd4, error)) || (fd6 >= 0 && !watch(fd6, error))) {
            for (const int fd : {fd4, fd6}) {
                if (fd >= 0) {
                    ::close(fd); // closing also takes it out of the epoll set
                }
            }
            return false;
        }
        socket4 = fd4;
        socket6 = fd6;
        socketsCreated = true;
        return true;
    }

    void closeSockets() {
        for (int* fd : {&socket4, &socket6}) {
            if (*fd >= 0) {
                epoll_ctl(epollFd, EPOLL_CTL_DEL, *fd, nullptr);
                ::close(*fd);
                *fd = -1;
            }
        }
        socketsCreated = false;
        bound = false;
        receiving = false;
        writableWaitFd = -1;
    }

    void updateInterest(int fd) {
        if (fd < 0) {
            return;
        }
        epoll_event ev{};
        ev.events = (receiving ? EPOLLIN : 0U) | (fd == writableWaitFd ? EPOLLOUT : 0U);
        ev.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) < 0) {
            common::logLine(kTag, "cannot change what is watched: %s", std::strerror(errno));
        }
    }

    // Closing is final: the sockets go, queued and current sends are dropped without
    // callbacks, and udpSocketDidClose tells why (no error after close()).
    void closeWithError(std::unique_ptr<UdpError> error) {
        if (closed) {
            return;
        }
        if (error) {
            common::logLine(kTag, "closing: %s (%s)", error->failureReason.c_str(),
                            error->description.c_str());
        }
        closeSockets();
        sendQueue.clear();
        currentStarted = false;
        deadline.reset();
        if (resolver) {
            resolver->cancelAll();
        }
        closed = true;
        closedFlag.store(true);
        queueEvent(Kind::Closed, 0, std::move(error));
    }

    // Operations ---------------------------------------------------------------------

    bool bindToPort(std::uint16_t port, UdpError& error) {
        if (delivery->delegate.load() == nullptr) {
            error = endpointError(kBadConfigError, kNoDelegateText);
            return false;
        }
        if (delivery->queue == nullptr) {
            error = endpointError(kBadConfigError, kNoDelegateQueueText);
            return false;
        }
        if (closed) {
            error = endpointError(kBadConfigError, kUseAfterCloseText);
            return false;
        }
        if (bound) {
            error = endpointError(kBadConfigError, kAlreadyBoundText);
            return false;
        }
        if (!ipv4Enabled && !ipv6Enabled) {
            error = endpointError(kBadConfigError, kBothFamiliesDisabledText);
            return false;
        }
        if (!ensureSockets(error)) {
            return false;
        }
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(port);
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(port);
        const bool ok = (socket4 < 0 || ::bind(socket4, reinterpret_cast<const sockaddr*>(&any4),
                                               sizeof any4) == 0) &&
                        (socket6 < 0 || ::bind(socket6, reinterpret_cast<const sockaddr*>(&any6),
                                               sizeof any6) == 0);
        if (!ok) {
            error = posixError(errno, kBindFailedText);
            closeSockets();
            // A send that was waiting on the old sockets goes out from new ones.
            pumpSends();
            return false;
        }
        bound = true;
        return true;
    }

    bool beginReceiving(UdpError& error) {
        if (closed) {
            error = endpointError(kBadConfigError, kUseAfterCloseText);
            return false;
        }
        if (!socketsCreated) {
            error = endpointError(kBadConfigError, kMustBindText);
            return false;
        }
        if (!receiving) {
            receiving = true;
            updateInterest(socket4);
            updateInterest(socket6);
        }
        return true;
    }

    bool enableBroadcast(bool flag, UdpError& error) {
        if (closed) {
            error = endpointError(kBadConfigError, kUseAfterCloseText);
            return false;
        }
        if (!ensureSockets(error)) {
            return false;
        }
        const int value = flag ? 1 : 0;
        if (socket4 >= 0 &&
            setsockopt(socket4, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0) {
            error = posixError(errno, kSetSockOptFailedText);
            return false;
        }
        return true;
    }

    std::uint16_t localPort() const {
        const int fd = socket4 >= 0 ? socket4 : socket6;
        if (fd < 0) {
            return 0;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
            return 0;
        }
        return address.ss_family == AF_INET
                   ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)
                   : ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }

    // Sending --------------------------------------------------------------------------

    // Queues a request; false when it was refused at once (the endpoint has closed).
    bool queueSend(SendRequest request) {
        if (closed) {
            // Nobody hears about it after close(): the app let go of the endpoint. After
            // a close by error the app may not know, so the send is refused in the open.
            if (!delivery->closedByUser.load()) {
                queueEvent(
                    Kind::NotSent, request.tag,
                    std::make_unique<UdpError>(endpointError(kBadConfigError, kUseAfterCloseText)));
            }
            return false;
        }
        sendQueue.push_back(std::move(request));
        return true;
    }

    SendRequest* findRequest(std::uint64_t id) {
        for (SendRequest& r : sendQueue) {
            if (r.id == id) {
                return &r;
            }
        }
        return nullptr;
    }

    void lookupDone(LookupDone& done) {
        SendRequest* r = findRequest(done.id);
        if (r == nullptr || r->lookup != Lookup::Pending) {
            return; // abandoned (timed out, or the endpoint closed)
        }
        if (done.lookup.status != 0) {
            r->lookup = Lookup::Failed;
            r->error = std::make_unique<UdpError>(netDbError(done.lookup.status));
        } else {
            r->lookup = Lookup::Done;
            for (const sockaddr_storage& a : done.lookup.addresses) {
                if (a.ss_family == AF_INET && !r->ipv4) {
                    r->ipv4 = *reinterpret_cast<const sockaddr_in*>(&a);
                    r->ipv4->sin_port = htons(r->port);
                } else if (a.ss_family == AF_INET6 && !r->ipv6) {
                    r->ipv6 = *reinterpret_cast<const sockaddr_in6*>(&a);
                    r->ipv6->sin6_port = htons(r->port);
                }
            }
        }
        pumpSends();
    }

    // The head of the queue is the current request; its time limit starts when it gets
    // there.
    void startCurrent() {
        if (currentStarted || sendQueue.empty()) {
            return;
        }
        currentStarted = true;
        const double limit = sendQueue.front().timeoutSeconds;
        if (limit >= 0) { // false for NaN too: no limit
            const std::chrono::duration<double> span(std::min(limit, kMaxTimeoutSeconds));
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
        } else {
            deadline.reset();
        }
    }

    void finishCurrent(Kind kind, std::unique_ptr<UdpError> error = nullptr) {
        queueEvent(kind, sendQueue.front().tag, std::move(error));
        sendQueue.pop_front();
        currentStarted = false;
        deadline.reset();
    }

    struct Target {
        int fd = -1;
        const sockaddr* address = nullptr;
        socklen_t length = 0;
    };

    // IPv4 first, as long as there is a socket for the family.
    Target targetFor(const SendRequest& r) const {
        if (socket4 >= 0 && r.ipv4) {
            return {socket4, reinterpret_cast<const sockaddr*>(&*r.ipv4), sizeof(sockaddr_in)};
        }
        if (socket6 >= 0 && r.ipv6) {
            return {socket6, reinterpret_cast<const sockaddr*>(&*r.ipv6), sizeof(sockaddr_in6)};
        }
        return {};
    }

    void addToBatch(std::size_t i, const SendRequest& r, const Target& t) {
        sendIov[i].iov_base = const_cast<std::uint8_t*>(r.data.data());
        sendIov[i].iov_len = r.data.size();
        msghdr& m = sendMessages[i].msg_hdr;
        m = msghdr{};
        m.msg_name = const_cast<sockaddr*>(t.address);
        m.msg_namelen = t.length;
        m.msg_iov = &sendIov[i];
        m.msg_iovlen = 1;
    }

    void pumpSends() {
        while (!closed && !sendQueue.empty()) {
            startCurrent();
            SendRequest& r = sendQueue.front();
            if (r.lookup == Lookup::Pending || writableWaitFd >= 0) {
                return; // the resolver's answer or a writable socket wakes us
            }
            if (r.lookup == Lookup::Failed) {
                finishCurrent(Kind::NotSent, std::move(r.error));
                continue;
            }
            UdpError error;
            if (!ensureSockets(error)) {
                finishCurrent(Kind::NotSent, std::make_unique<UdpError>(std::move(error)));
                continue;
            }
            const Target target = targetFor(r);
            if (target.fd < 0) {
                finishCurrent(Kind::NotSent, std::make_unique<UdpError>(endpointError(
                                                 kBadParamError, kNoUsableAddressText)));
                continue;
            }
            // The current request and the ready ones right behind it for the same
            // socket: each its own datagram, in queue order.
            std::size_t count = 0;
            addToBatch(count++, r, target);
            for (std::size_t i = 1; i < sendQueue.size() && count < kSendBatch; ++i) {
                const SendRequest& next = sendQueue[i];
                if (next.lookup != Lookup::Done) {
                    break;
                }
                const Target t = targetFor(next);
                if (t.fd != target.fd) {
                    break;
                }
                addToBatch(count++, next, t);
            }
            const int sent = ::sendmmsg(target.fd, sendMessages.data(),
                                        static_cast<unsigned>(count), MSG_NOSIGNAL);
            if (sent > 0) {
                // The first datagram out gives the socket its local port: from now on
                // the endpoint counts as bound.
                bound = true;
                for (int i = 0; i < sent; ++i) {
                    finishCurrent(Kind::Sent);
                    startCurrent();
                }
                continue; // a refused datagram is refused again, alone, just below
            }
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            if (err == EAGAIN || err == EWOULDBLOCK) {
                writableWaitFd = target.fd;
                updateInterest(target.fd);
                return;
            }
            closeWithError(std::make_unique<UdpError>(posixError(err, kSendFailedText)));
            return;
        }
    }

    void stopWaitingForWritable() {
        const int fd = std::exchange(writableWaitFd, -1);
        updateInterest(fd);
    }

    int waitMs() const {
        if (!currentStarted || !deadline) {
            return kWaitForever;
        }
        const auto left = *deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        // Rounded up: waking a little early would only mean a second wait.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::min<long long>(ms, INT_MAX));
    }

    void expireCurrentSend() {
        if (!currentStarted || !deadline || Clock::now() < *deadline) {
            return;
        }
        const SendRequest& r = sendQueue.front();
        if (r.lookup == Lookup::Pending && resolver) {
            resolver->cancel(r.id);
        }
        stopWaitingForWritable();
        finishCurrent(Kind::NotSent, std::make_unique<UdpError>(
                                         endpointError(kSendTimeoutError, kSendTimeoutText)));
        pumpSends();
    }

    // Receiving ------------------------------------------------------------------------

    // On a datagram socket a read of 0 bytes is an empty datagram, not the end of a
    // stream: UDP has no end. It is handed over like any other, so that any peer on the
    // network cannot close the app's endpoint by sending nothing. "Socket closed"
    // (kClosedError) is therefore never reported.
    void receiveFrom(int fd) {
        const std::size_t limit = fd == socket4 ? kMaxReceiveSizeIPv4 : kMaxReceiveSizeIPv6;
        if (receiveBuffers.empty()) {
            receiveBuffers.resize(kReceiveBatch * kReceiveBufferSize);
        }
        for (std::size_t round = 0; round < kReceiveRounds; ++round) {
            for (std::size_t i = 0; i < kReceiveBatch; ++i) {
                receiveIov[i].iov_base = &receiveBuffers[i * kReceiveBufferSize];
                receiveIov[i].iov_len = limit;
                msghdr& m = receiveMessages[i].msg_hdr;
                m = msghdr{};
                m.msg_name = &receiveFromAddress[i];
                m.msg_namelen = sizeof(sockaddr_storage);
                m.msg_iov = &receiveIov[i];
                m.msg_iovlen = 1;
            }
            const int n =
                ::recvmmsg(fd, receiveMessages.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
            if (n < 0) {
                const int err = errno;
                if (err == EINTR) {
                    continue;
                }
                if (err != EAGAIN && err != EWOULDBLOCK) {
                    closeWithError(
                        std::make_unique<UdpError>(posixError(err, kRecvFromFailedText)));
                }
                return;
            }
            for (int i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                Event e;
                e.kind = Kind::Received;
                e.data = spareBuffer();
                const std::uint8_t* bytes = &receiveBuffers[k * kReceiveBufferSize];
                e.data.assign(bytes, bytes + receiveMessages[k].msg_len);
                e.address.length = std::min<std::size_t>(receiveMessages[k].msg_hdr.msg_namelen,
                                                         e.address.bytes.size());
                std::memcpy(e.address.bytes.data(), &receiveFromAddress[k], e.address.length);
                pending.push_back(std::move(e));
            }
            if (static_cast<std::size_t>(n) < kReceiveBatch) {
                return; // drained; epoll says when more arrive
            }
        }
    }

    std::vector<std::uint8_t> spareBuffer() {
        if (spareBuffers.empty()) {
            delivery->takeSpareBuffers(spareBuffers);
            if (spareBuffers.empty()) {
                return {};
            }
        }
        std::vector<std::uint8_t> b = std::move(spareBuffers.back());
        spareBuffers.pop_back();
        return b;
    }

    const std::shared_ptr<Delivery> delivery;
    int epollFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::unique_ptr<HostResolver> resolver;

    std::mutex incomingMutex;
    std::vector<Job> incoming;
    bool wakePending = false;

    std::atomic<bool> closedFlag{false};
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
    bool closed = false;
    int writableWaitFd = -1;
    std::deque<SendRequest> sendQueue; // the head is the current request
    bool currentStarted = false;
    std::optional<Clock::time_point> deadline;
    std::vector<Event> pending;
    std::array<mmsghdr, kSendBatch> sendMessages{};
    std::array<iovec, kSendBatch> sendIov{};
    std::array<mmsghdr, kReceiveBatch> receiveMessages{};
    std::array<iovec, kReceiveBatch> receiveIov{};
    std::array<sockaddr_storage, kReceiveBatch> receiveFromAddress{};
    std::vector<std::uint8_t> receiveBuffers; // kReceiveBatch slots, allocated on first use
    std::vector<std::vector<std::uint8_t>> spareBuffers;
};

// ---------------------------------------------------------------------------------

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue)
    : delegateQueue_(delegateQueue),
      delivery_(std::make_shared<Delivery>(this, delegate, delegateQueue)),
      worker_(std::make_unique<Worker>(delivery_)) {}

std::unique_ptr<UdpEndpoint> UdpEndpoint::initWithDelegate(UdpEndpointDelegate* delegate,
                                                           DispatchQueue* delegateQueue) {
    return std::make_unique<UdpEndpoint>(delegate, delegateQueue);
}

UdpEndpoint::~UdpEndpoint() {
    // First, so that nothing queued for this endpoint reaches the delegate any more.
    delivery_->endpoint.store(nullptr);
    if (worker_->started()) {
        worker_->runSync([this] { worker_->closeWithError(nullptr); });
    }
    worker_.reset();
}

void UdpEndpoint::setDelegate(UdpEndpointDelegate* delegate) {
    delivery_->delegate.store(delegate);
}

UdpEndpointDelegate* UdpEndpoint::delegate() const {
    return delivery_->delegate.load();
}

void UdpEndpoint::setIPv4Enabled(bool flag) {
    if (worker_->started()) {
        worker_->runSync([&] { worker_->ipv4Enabled = flag; });
    }
}

void UdpEndpoint::setIPv6Enabled(bool flag) {
    if (worker_->started()) {
        worker_->runSync([&] { worker_->ipv6Enabled = flag; });
    }
}

bool UdpEndpoint::bindToPort(std::uint16_t port, UdpError* error) {
    UdpError failure = endpointError(kOtherError, kNoWorkQueueText);
    bool ok = false;
    if (worker_->started()) {
        worker_->runSync([&] { ok = worker_->bindToPort(port, failure); });
    }
    if (!ok) {
        common::logLine(kTag, "bind to port %u refused: %s %s", static_cast<unsigned>(port),
                        failure.description.c_str(), failure.failureReason.c_str());
        report(error, failure);
    }
    return ok;
}

bool UdpEndpoint::beginReceiving(UdpError* error) {
    UdpError failure = endpointError(kOtherError, kNoWorkQueueText);
    bool ok = false;
    if (worker_->started()) {
        worker_->runSync([&] { ok = worker_->beginReceiving(failure); });
    }
    if (!ok) {
        common::logLine(kTag, "receiving refused: %s", failure.description.c_str());
        report(error, failure);
    }
    return ok;
}

bool UdpEndpoint::enableBroadcast(bool flag, UdpError* error) {
    UdpError failure = endpointError(kOtherError, kNoWorkQueueText);
    bool ok = false;
    if (worker_->started()) {
        worker_->runSync([&] { ok = worker_->enableBroadcast(flag, failure); });
    }
    if (!ok) {
        common::logLine(kTag, "broadcast %s refused: %s %s", flag ? "on" : "off",
                        failure.description.c_str(), failure.failureReason.c_str());
        report(error, failure);
    }
    return ok;
}

void UdpEndpoint::sendData(std::vector<std::uint8_t> data, std::string host, std::uint16_t port,
                           double timeoutSeconds, long tag) {
    if (data.empty()) {
        return;
    }
    if (!worker_->started()) {
        common::logLine(kTag, "send with tag %ld dropped: %s", tag, kNoWorkQueueText);
        return;
    }
    Worker::SendRequest r;
    r.id = worker_->nextSendId.fetch_add(1);
    r.data = std::move(data);
    r.timeoutSeconds = timeoutSeconds;
    r.tag = tag;
    r.port = port;
    bool lookUp = false;
    // Literal addresses need no resolver: parsing them here keeps a stream of sends to
    // the relay server free of thread hops.
    in_addr a4{};
    in6_addr a6{};
    if (host.empty()) {
        r.lookup = Worker::Lookup::Failed;
        r.error = std::make_unique<UdpError>(endpointError(kBadParamError, kNilHostText));
    } else if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        r.lookup = Worker::Lookup::Done;
        r.ipv4 = sockaddr_in{};
        r.ipv4->sin_family = AF_INET;
        r.ipv4->sin_addr = a4;
        r.ipv4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        r.lookup = Worker::Lookup::Done;
        r.ipv6 = sockaddr_in6{};
        r.ipv6->sin6_family = AF_INET6;
        r.ipv6->sin6_addr = a6;
        r.ipv6->sin6_port = htons(port);
    } else {
        r.lookup = Worker::Lookup::Pending;
        lookUp = !worker_->closedFlag.load();
    }
    const std::uint64_t id = r.id;
    // The request is queued before its lookup starts, so the answer can never reach
    // the work queue ahead of the request it belongs to.
    worker_->push(std::move(r));
    if (lookUp) {
        worker_->resolver->resolve(id, std::move(host));
    }
}

void UdpEndpoint::close() {
    if (!worker_->started()) {
        delivery_->closedByUser.store(true);
        return;
    }
    worker_->runSync([this] {
        worker_->closeWithError(nullptr);
        delivery_->closedByUser.store(true);
    });
}

std::uint16_t UdpEndpoint::localPort() {
    std::uint16_t port = 0;
    if (worker_->started()) {
        worker_->runSync([&] { port = worker_->localPort(); });
    }
    return port;
}

bool UdpEndpoint::isClosed() const {
    return worker_->closedFlag.load();
}

void UdpEndpoint::setHostLookup(HostLookupFunction lookup) {
    if (worker_->resolver) {
        worker_->resolver->setLookupFunction(std::move(lookup));
    }
}
