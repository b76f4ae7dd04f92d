#include "phone/transport/udp_endpoint_worker.h"

#include "common/log.h"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <utility>

using udp_worker::kTag;

namespace {

// The work queue's label on the phone platform, and what `top -H` shows here.
constexpr const char* kThreadName = "UdpEndpoint";

// The wake-up eventfd and at most two sockets.
constexpr int kMaxEpollEvents = 3;

} // namespace

UdpEndpoint::Worker::Worker() : queue(*this) {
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

UdpEndpoint::Worker::~Worker() {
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

// The thread holds its own reference: when the endpoint is destroyed from a callback
// on this very thread, the worker lives until its loop has returned.
void UdpEndpoint::Worker::start(const std::shared_ptr<Worker>& self) {
    if (self->ready) {
        self->thread = std::thread([self] { self->run(); });
        self->threadId = self->thread.get_id();
    }
}

// Ends the thread. On the thread itself (the endpoint destroyed by one of its
// callbacks) the loop ends when the callback returns, and the thread lets go.
void UdpEndpoint::Worker::stop() {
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

void UdpEndpoint::Worker::push(Job job) {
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
void UdpEndpoint::Worker::runSync(const std::function<void()>& fn) {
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

void UdpEndpoint::Worker::run() {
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
        // The sends the last round's didSend callbacks made go first: whatever this
        // round brings (a job, a datagram) came after them, and may close the endpoint.
        if (sendsWaiting) {
            sendsWaiting = false;
            pumpSends();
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
        // One burst a round: their didSend callbacks may send again, and those wait
        // for the next round (which then does not sleep), so that jobs, reads and
        // time limits take turns with a callback that sends for ever.
        if (sendsWaiting && !stopping) {
            sendsWaiting = false;
            pumpSends();
            flushEvents();
        }
    }
}

void UdpEndpoint::Worker::takeJobs(std::vector<Job>& jobs) {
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
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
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
            // Sends the work makes must queue behind the jobs still in hand.
            jobsInHand = jobs.size() - i - 1;
            std::get<std::function<void()>>(job)();
            jobsInHand = 0;
        }
    }
    if (sendsQueued) {
        pumpSends();
    }
    jobs.clear();
}

void UdpEndpoint::Worker::socketReady(int fd, std::uint32_t what) {
    if ((what & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) {
        if (receiving && watched) {
            // The delegate queue's thread reads; only a pending socket error, which
            // epoll reports whether asked or not, is taken here, or the loop would
            // wake for it until that thread got to it. What was handed on before
            // goes first.
            if ((what & EPOLLERR) != 0) {
                flushEvents();
                // Once the socket is read no more (its close is on the way), an error
                // left pending would wake this loop again and again until then.
                if (!readWatched(gateOwner, fd, false)) {
                    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
                }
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
void UdpEndpoint::Worker::flushEvents() {
    // Nothing to hand on, no lock: a sender on another thread holds the gate for each
    // datagram it sends at once, and waiting for it here would cost both a wake-up.
    while (!pending.empty() || finished > 0) {
        bool startDelivery = false;
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            startDelivery = handOnLocked();
        }
        if (startDelivery) {
            delivery->start();
        }
    }
}

// Under the gate; true when the delivery must be started.
bool UdpEndpoint::Worker::handOnLocked() {
    gate.queued -= std::exchange(finished, 0);
    return delivery->append(pending);
}

void UdpEndpoint::Worker::queueEvent(Kind kind, long tag, std::unique_ptr<UdpError> error) {
    Event e;
    e.kind = kind;
    e.tag = tag;
    e.error = std::move(error);
    pending.push_back(std::move(e));
}
