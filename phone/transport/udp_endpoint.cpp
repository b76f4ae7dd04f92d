#include "phone/transport/udp_endpoint.h"

#include "common/log.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/transport/udp_datagram_reader.h"
#include "phone/transport/udp_destination.h"
#include "phone/transport/udp_endpoint_delivery.h"

#include <fcntl.h>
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

using udp_errors::endpointError;
using udp_errors::netDbError;
using udp_errors::posixError;

namespace {

constexpr const char* kTag = "UdpEndpoint";
// The work queue's label on the phone platform, and what `top -H` shows here.
constexpr const char* kThreadName = "UdpEndpoint";

// The wake-up eventfd and at most two sockets.
constexpr int kMaxEpollEvents = 3;
constexpr int kWaitForever = -1;

// Time limits beyond this are as good as none, and larger ones would overflow the
// clock's arithmetic.
constexpr double kMaxTimeoutSeconds = 1e7;

constexpr int kOptionOn = 1;

// Our own failure reason: the work queue could not watch a new socket.
constexpr const char* kWatchFailedText = "Error in epoll_ctl() function";

// Datagrams handed to the kernel in one sendmmsg. Each is still one datagram on the
// wire; batching only saves system calls and, more so, wake-ups of the receiving side
// when a burst of sends is queued.
constexpr std::size_t kSendBatch = 64;

// Closes descriptors when the last reference goes: after the watches on them have
// ended on the delegate queue's thread, or when that queue drops the work unrun.
class DescriptorCloser {
public:
    DescriptorCloser() = default;
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;
    ~DescriptorCloser() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    void add(int fd) { fds_.push_back(fd); }

private:
    std::vector<int> fds_;
};

using Clock = std::chrono::steady_clock;

} // namespace

// ---------------------------------------------------------------------------------
// Worker: the serial work queue. Everything below "worker thread only" is touched by
// the worker thread alone, so the socket state needs no lock. The gate is the one piece
// of state other threads share with it: callers' threads for sends that leave at once,
// and the delegate queue's thread when it reads the sockets itself.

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

    Worker() : queue(*this) {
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
        ready = true;
    }

    // The thread holds its own reference: when the endpoint is destroyed from a callback
    // on this very thread, the worker lives until its loop has returned.
    static void start(const std::shared_ptr<Worker>& self) {
        if (self->ready) {
            self->thread = std::thread([self] { self->run(); });
            self->threadId = self->thread.get_id();
        }
    }

    ~Worker() {
        // The resolver first: once it is gone no answer is pushed here any more. It does
        // not wait for a lookup in progress.
        resolver.reset();
        closeSockets();
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
        if (epollFd >= 0) {
            ::close(epollFd);
        }
    }

    // Ends the thread. On the thread itself (the endpoint destroyed by one of its
    // callbacks) the loop ends when the callback returns, and the thread lets go.
    void stop() {
        if (!thread.joinable()) {
            return;
        }
        if (onWorkQueue()) {
            stopping = true;
            thread.detach();
            return;
        }
        push(std::function<void()>([this] { stopping = true; }));
        thread.join();
    }

    bool started() const { return ready; }
    bool onWorkQueue() const { return std::this_thread::get_id() == threadId; }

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

    // Runs `fn` on the work queue and waits for it, blocked on a condition variable. On
    // the work queue (a callback there) it runs at once: waiting would wait for itself.
    void runSync(const std::function<void()>& fn) {
        if (onWorkQueue()) {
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

    // Sends `r` from the caller's thread when the endpoint is idle and the kernel takes
    // it at once; otherwise queues it. `mayGoNow`: a literal address and no time limit.
    // A refusal other than "no buffer space yet" is queued with its errno, so that it
    // closes the endpoint on the work queue like one refused there.
    void submit(SendRequest r, bool mayGoNow) {
        bool left = false;
        bool startDelivery = false;
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            // Only while the work queue sleeps: waking it is what leaving here saves. While
            // it is awake anyway (a burst), handing the send over costs no wake-up, and the
            // send leaves in one sendmmsg with those around it instead of waking the
            // receiving side once per datagram.
            if (mayGoNow && gate.queued == 0 && asleep.load(std::memory_order_relaxed)) {
                const UdpDestination::Target t =
                    r.destination.targetFor(gate.socket4, gate.socket6);
                if (t.fd >= 0) {
                    if (::sendto(t.fd, r.data.data(), r.data.size(), MSG_NOSIGNAL, t.address,
                                 t.length) >= 0) {
                        Event e;
                        e.kind = Kind::Sent;
                        e.tag = r.tag;
                        // Under the gate: the callbacks of sends from several threads
                        // keep the order in which the sends left.
                        startDelivery = delivery->append(std::move(e));
                        left = true;
                    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        r.refusedWith = errno;
                    }
                }
            }
            if (!left) {
                // Queued under the gate, so that a send made after this one cannot
                // leave at once ahead of it.
                ++gate.queued;
                push(std::move(r));
            }
        }
        if (startDelivery) {
            delivery->start();
        }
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
            asleep.store(true, std::memory_order_relaxed);
            const int n = epoll_wait(epollFd, events.data(), kMaxEpollEvents, waitMs());
            asleep.store(false, std::memory_order_relaxed);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Only a broken descriptor gets here; carrying on would spin.
                common::logLine(kTag, "epoll_wait failed: %s", std::strerror(errno));
                std::abort();
            }
            for (int i = 0; i < n && !stopping; ++i) {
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
            if (stopping) {
                break; // the endpoint was destroyed by a callback run by an earlier job
            }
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
            if (receiving && watched) {
                // The delegate queue's thread reads; only a pending socket error, which
                // epoll reports whether asked or not, is taken here, or the loop would
                // wake for it until that thread got to it. What was handed on before
                // goes first.
                if ((what & EPOLLERR) != 0) {
                    flushEvents();
                    readWatched(gateOwner, fd, false);
                }
            } else if (receiving) {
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

    // Hands the events on, and only then counts the requests they finish as done: a
    // send made at once on another thread can then never report ahead of them.
    // With the callbacks on this queue, start() runs them here, and one that called the
    // endpoint back (a close) may have queued more.
    void flushEvents() {
        do {
            bool startDelivery = false;
            {
                const std::lock_guard<std::mutex> lock(gate.mutex);
                startDelivery = handOnLocked();
            }
            if (startDelivery) {
                delivery->start();
            }
        } while (!pending.empty() || finished > 0);
    }

    // Under the gate; true when the delivery must be started.
    bool handOnLocked() {
        gate.queued -= std::exchange(finished, 0);
        return delivery->append(pending);
    }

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

    // Bound, by a bind or by the first datagram out: from now on a send may leave from
    // the caller's thread.
    void setBound() {
        if (bound) {
            return;
        }
        const std::lock_guard<std::mutex> lock(gate.mutex);
        setBoundLocked();
    }

    void setBoundLocked() {
        bound = true;
        gate.socket4 = socket4;
        gate.socket6 = socket6;
    }

    void closeSockets() {
        std::vector<std::unique_ptr<DispatchQueue::ReadWatch>> watches;
        {
            // No other thread is inside sendto or recvmmsg on them once this lock is
            // held, and none gets there after it.
            const std::lock_guard<std::mutex> lock(gate.mutex);
            gate.socket4 = -1;
            gate.socket6 = -1;
            gate.read4 = -1;
            gate.read6 = -1;
            watches.swap(gate.watches);
        }
        // Off the delegate queue's thread a watch ends by work queued there: the sockets
        // stay open until that has run, so that its thread never polls a descriptor
        // number that has been closed, or reused by another socket meanwhile.
        std::shared_ptr<DescriptorCloser> closeLater;
        if (!watches.empty()) {
            watches.clear();
            closeLater = std::make_shared<DescriptorCloser>();
        }
        for (int* fd : {&socket4, &socket6}) {
            if (*fd >= 0) {
                epoll_ctl(epollFd, EPOLL_CTL_DEL, *fd, nullptr);
                if (closeLater) {
                    closeLater->add(*fd);
                } else {
                    ::close(*fd);
                }
                *fd = -1;
            }
        }
        if (closeLater) {
            delivery->queue()->async([closeLater] {});
        }
        watched = false;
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
        ev.events = (receiving && !watched ? EPOLLIN : 0U) | (fd == writableWaitFd ? EPOLLOUT : 0U);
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
        finished += sendQueue.size();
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
        if (delivery->queue() == nullptr) {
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
        const UdpDestination any = UdpDestination::anyInterface(port);
        const bool ok =
            (socket4 < 0 || ::bind(socket4, reinterpret_cast<const sockaddr*>(&*any.ipv4),
                                   sizeof *any.ipv4) == 0) &&
            (socket6 < 0 ||
             ::bind(socket6, reinterpret_cast<const sockaddr*>(&*any.ipv6), sizeof *any.ipv6) == 0);
        if (!ok) {
            error = posixError(errno, kBindFailedText);
            closeSockets();
            // A send that was waiting on the old sockets goes out from new ones.
            pumpSends();
            return false;
        }
        setBound();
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
            watchSockets();
            updateInterest(socket4);
            updateInterest(socket6);
        }
        return true;
    }

    // When the delegate queue can watch descriptors, its thread reads the sockets itself
    // and delivers what came there and then: a datagram then costs no wake-up of this
    // thread and no hand-over to that one. Otherwise this thread reads them.
    void watchSockets() {
        DispatchQueue* q = delivery->queue();
        if (q == nullptr || q == &queue) {
            return;
        }
        std::vector<std::unique_ptr<DispatchQueue::ReadWatch>> watches;
        for (const int fd : {socket4, socket6}) {
            if (fd < 0) {
                continue;
            }
            const std::shared_ptr<Gate> g = gateOwner;
            auto w = q->watchReadable(fd, [g, fd] { readWatched(g, fd, true); });
            if (!w) {
                return;
            }
            watches.push_back(std::move(w));
        }
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.read4 = socket4;
        gate.read6 = socket6;
        gate.watches = std::move(watches);
        watched = true;
    }

    // Reads a watched socket under the gate, so that it cannot be closed meanwhile and
    // reads from two threads keep the order of arrival, and hands what came on: `here`
    // on the delegate queue's thread, which delivers at once, after everything appended
    // before. A read failure closes the endpoint on the work queue.
    static void readWatched(const std::shared_ptr<Gate>& g, int fd, bool here) {
        int err = 0;
        bool startDelivery = false;
        {
            const std::lock_guard<std::mutex> lock(g->mutex);
            if (fd < 0 || (fd != g->read4 && fd != g->read6)) {
                return; // closed meanwhile: a late notification of an ended watch
            }
            err = g->reader->read(fd, fd == g->read4 ? kMaxReceiveSizeIPv4 : kMaxReceiveSizeIPv6,
                                  g->batch);
            if (err != 0) {
                g->read4 = -1; // nothing more is read until the close
                g->read6 = -1;
            }
            startDelivery = g->delivery->append(g->batch);
        }
        if (startDelivery) {
            if (here) {
                g->delivery->startHere();
            } else {
                g->delivery->start();
            }
        }
        if (err != 0) {
            if (const std::shared_ptr<Worker> w = g->worker.lock()) {
                Worker* self = w.get();
                w->push(std::function<void()>([self, err] {
                    self->closeWithError(
                        std::make_unique<UdpError>(posixError(err, kRecvFromFailedText)));
                }));
            }
        }
    }

    // On the delegate queue's thread (a close or destruction from there): the watches end
    // at once, so the work queue may close the sockets at once too.
    void endWatchesHere() {
        DispatchQueue* q = delivery->queue();
        if (q == nullptr || !q->isCurrent()) {
            return;
        }
        std::vector<std::unique_ptr<DispatchQueue::ReadWatch>> watches;
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            gate.read4 = -1;
            gate.read6 = -1;
            watches.swap(gate.watches);
        }
        // `watches` end here, outside the lock.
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
            ++finished;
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
            r->destination = UdpDestination::fromLookup(done.lookup.addresses, r->port);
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
        ++finished;
        currentStarted = false;
        deadline.reset();
    }

    void addToBatch(std::size_t i, const SendRequest& r, const UdpDestination::Target& t) {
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
            if (r.refusedWith != 0) {
                closeWithError(
                    std::make_unique<UdpError>(posixError(r.refusedWith, kSendFailedText)));
                return;
            }
            UdpError error;
            if (!ensureSockets(error)) {
                finishCurrent(Kind::NotSent, std::make_unique<UdpError>(std::move(error)));
                continue;
            }
            const UdpDestination::Target target = r.destination.targetFor(socket4, socket6);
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
                if (next.lookup != Lookup::Done || next.refusedWith != 0) {
                    break;
                }
                const UdpDestination::Target t = next.destination.targetFor(socket4, socket6);
                if (t.fd != target.fd) {
                    break;
                }
                addToBatch(count++, next, t);
            }
            int sent = 0;
            int err = 0;
            bool startDelivery = false;
            {
                // While the delegate queue's thread reads the sockets, the datagrams
                // leave and their callbacks are handed on under the gate: a datagram the
                // endpoint sends to itself can then never be delivered ahead of its own
                // didSend.
                std::unique_lock<std::mutex> lock(gate.mutex, std::defer_lock);
                if (watched) {
                    lock.lock();
                }
                sent = ::sendmmsg(target.fd, sendMessages.data(), static_cast<unsigned>(count),
                                  MSG_NOSIGNAL);
                err = errno;
                if (sent > 0) {
                    // The first datagram out gives the socket its local port: from now on
                    // the endpoint counts as bound.
                    if (!lock.owns_lock()) {
                        setBound();
                    } else if (!bound) {
                        setBoundLocked();
                    }
                    for (int i = 0; i < sent; ++i) {
                        finishCurrent(Kind::Sent);
                        startCurrent();
                    }
                    if (lock.owns_lock()) {
                        startDelivery = handOnLocked();
                    }
                }
            }
            if (startDelivery) {
                delivery->start();
            }
            if (sent > 0) {
                continue; // a refused datagram is refused again, alone, just below
            }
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

    // Receiving on the work queue, when the delegate queue does not watch the sockets.
    void receiveFrom(int fd) {
        int err = 0;
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            err = gate.reader->read(fd, fd == socket4 ? kMaxReceiveSizeIPv4 : kMaxReceiveSizeIPv6,
                                    pending);
        }
        if (err != 0) {
            closeWithError(std::make_unique<UdpError>(posixError(err, kRecvFromFailedText)));
        }
    }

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
    // Requests finished (or dropped) since the gate last heard of it.
    std::size_t finished = 0;
    bool currentStarted = false;
    std::optional<Clock::time_point> deadline;
    std::vector<Event> pending;
    std::array<mmsghdr, kSendBatch> sendMessages{};
    std::array<iovec, kSendBatch> sendIov{};
};

// ---------------------------------------------------------------------------------

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue,
                         bool ownWorkQueue)
    : worker_(std::make_shared<Worker>()) {
    delivery_ = std::make_shared<UdpEndpointDelivery>(
        this, delegate, ownWorkQueue ? &worker_->queue : delegateQueue, ownWorkQueue);
    worker_->delivery = delivery_;
    worker_->gate.delivery = delivery_;
    worker_->gate.reader = std::make_unique<UdpDatagramReader>(delivery_);
    worker_->gate.worker = worker_;
    Worker::start(worker_);
}

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue)
    : UdpEndpoint(delegate, delegateQueue, false) {}

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, OwnWorkQueue)
    : UdpEndpoint(delegate, nullptr, true) {}

std::unique_ptr<UdpEndpoint> UdpEndpoint::initWithDelegate(UdpEndpointDelegate* delegate,
                                                           DispatchQueue* delegateQueue) {
    return std::make_unique<UdpEndpoint>(delegate, delegateQueue);
}

UdpEndpoint::~UdpEndpoint() {
    // First, so that nothing queued for this endpoint reaches the delegate any more.
    delivery_->endpoint.store(nullptr);
    worker_->endWatchesHere();
    if (worker_->started()) {
        worker_->runSync([this] { worker_->closeWithError(nullptr); });
    }
    worker_->stop();
}

void UdpEndpoint::setDelegate(UdpEndpointDelegate* delegate) {
    delivery_->delegate.store(delegate);
}

UdpEndpointDelegate* UdpEndpoint::delegate() const {
    return delivery_->delegate.load();
}

DispatchQueue* UdpEndpoint::delegateQueue() const {
    return delivery_->queue();
}

DispatchQueue& UdpEndpoint::workQueue() {
    return worker_->queue;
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

bool UdpEndpoint::runRefusable(const std::string& what,
                               const std::function<bool(UdpError&)>& operation, UdpError* error) {
    UdpError failure = endpointError(kOtherError, kNoWorkQueueText);
    bool ok = false;
    if (worker_->started()) {
        worker_->runSync([&] { ok = operation(failure); });
    }
    if (!ok) {
        common::logLine(kTag, "%s refused: %s%s%s", what.c_str(), failure.description.c_str(),
                        failure.failureReason.empty() ? "" : " ", failure.failureReason.c_str());
        udp_errors::report(error, failure);
    }
    return ok;
}

bool UdpEndpoint::bindToPort(std::uint16_t port, UdpError* error) {
    return runRefusable(
        "bind to port " + std::to_string(port),
        [&](UdpError& failure) { return worker_->bindToPort(port, failure); }, error);
}

bool UdpEndpoint::beginReceiving(UdpError* error) {
    return runRefusable(
        "receiving", [&](UdpError& failure) { return worker_->beginReceiving(failure); }, error);
}

bool UdpEndpoint::enableBroadcast(bool flag, UdpError* error) {
    return runRefusable(
        flag ? "broadcast on" : "broadcast off",
        [&](UdpError& failure) { return worker_->enableBroadcast(flag, failure); }, error);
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
    // Literal addresses need no resolver: parsing them here keeps a stream of sends to
    // the relay server free of thread hops.
    bool lookUp = false;
    if (host.empty()) {
        r.lookup = Worker::Lookup::Failed;
        r.error = std::make_unique<UdpError>(endpointError(kBadParamError, kNilHostText));
    } else if (auto literal = UdpDestination::fromLiteral(host, port)) {
        r.lookup = Worker::Lookup::Done;
        r.destination = *literal;
    } else {
        r.lookup = Worker::Lookup::Pending;
        lookUp = !worker_->closedFlag.load();
    }
    const std::uint64_t id = r.id;
    // A time limit runs from the head of the queue, which only the work queue keeps.
    const bool mayGoNow = r.lookup == Worker::Lookup::Done && !(timeoutSeconds >= 0);
    // The request is queued before its lookup starts, so the answer can never reach
    // the work queue ahead of the request it belongs to.
    worker_->submit(std::move(r), mayGoNow);
    if (lookUp) {
        worker_->resolver->resolve(id, std::move(host));
    }
}

void UdpEndpoint::close() {
    if (!worker_->started()) {
        delivery_->closedByUser.store(true);
        return;
    }
    worker_->endWatchesHere();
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
