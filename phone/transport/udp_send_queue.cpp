#include "phone/transport/udp_endpoint_worker.h"

#include "common/log.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

using udp_errors::endpointError;
using udp_errors::netDbError;
using udp_errors::posixError;

namespace {

// Time limits beyond this are as good as none, and larger ones would overflow the
// clock's arithmetic.
constexpr double kMaxTimeoutSeconds = 1e7;

using udp_worker::Clock;
using udp_worker::kSendBatch;
using udp_worker::kWaitForever;
using udp_worker::kWatchFailedText;

} // namespace

// Sends `r` from the caller's thread when the endpoint is idle and the kernel takes
// it at once; otherwise queues it. `mayGoNow`: a literal address and no time limit.
// A refusal other than "no buffer space yet" is queued with its errno, so that it
// closes the endpoint on the work queue like one refused there.
void UdpEndpoint::Worker::submit(SendRequest r, bool mayGoNow) {
    if (onWorkQueue() && jobsInHand == 0 && nothingIncoming()) {
        // Made on this very queue (a callback), after everything handed to it: nothing
        // here runs before the callback returns anyway, so the send joins the queue
        // directly and leaves with the rest of the burst in one sendmmsg, without a
        // hand-over or a wake-up. Once anything else is handed over, sends go behind
        // it again, so that a callback that sends for ever still lets it in.
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            ++gate.queued;
        }
        sendsWaiting = queueSend(std::move(r)) || sendsWaiting;
        return;
    }
    bool left = false;
    bool startDelivery = false;
    {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        // Only while the work queue sleeps: waking it is what leaving here saves. While
        // it is awake anyway (a burst), handing the send over costs no wake-up, and the
        // send leaves in one sendmmsg with those around it instead of waking the
        // receiving side once per datagram.
        if (mayGoNow && gate.queued == 0 && asleep.load(std::memory_order_relaxed)) {
            const UdpDestination::Target t = r.destination.targetFor(gate.socket4, gate.socket6);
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

bool UdpEndpoint::Worker::nothingIncoming() {
    const std::lock_guard<std::mutex> lock(incomingMutex);
    return incoming.empty();
}

// Queues a request; false when it was refused at once (the endpoint has closed).
bool UdpEndpoint::Worker::queueSend(SendRequest request) {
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

UdpEndpoint::Worker::SendRequest* UdpEndpoint::Worker::findRequest(std::uint64_t id) {
    for (SendRequest& r : sendQueue) {
        if (r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

void UdpEndpoint::Worker::lookupDone(LookupDone& done) {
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
void UdpEndpoint::Worker::startCurrent() {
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

void UdpEndpoint::Worker::finishCurrent(Kind kind, std::unique_ptr<UdpError> error) {
    queueEvent(kind, sendQueue.front().tag, std::move(error));
    sendQueue.pop_front();
    ++finished;
    currentStarted = false;
    deadline.reset();
}

void UdpEndpoint::Worker::addToBatch(std::size_t i, const SendRequest& r,
                                     const UdpDestination::Target& t) {
    sendIov[i].iov_base = const_cast<std::uint8_t*>(r.data.data());
    sendIov[i].iov_len = r.data.size();
    msghdr& m = sendMessages[i].msg_hdr;
    m = msghdr{};
    m.msg_name = const_cast<sockaddr*>(t.address);
    m.msg_namelen = t.length;
    m.msg_iov = &sendIov[i];
    m.msg_iovlen = 1;
}

void UdpEndpoint::Worker::pumpSends() {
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
            closeWithError(std::make_unique<UdpError>(posixError(r.refusedWith, kSendFailedText)));
            return;
        }
        UdpError error;
        if (!ensureSockets(error)) {
            finishCurrent(Kind::NotSent, std::make_unique<UdpError>(std::move(error)));
            continue;
        }
        const UdpDestination::Target target = r.destination.targetFor(socket4, socket6);
        if (target.fd < 0) {
            finishCurrent(Kind::NotSent, std::make_unique<UdpError>(
                                             endpointError(kBadParamError, kNoUsableAddressText)));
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
        int rewatchFailed = 0;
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
            // A burst leaves with its socket out of the epoll set: otherwise the kernel
            // runs the set's callback for every datagram, once as its buffer space
            // comes back and, sent to ourselves, once more as it arrives. Back in the
            // set, whatever arrived meanwhile is reported at once.
            const bool unwatched = count >= udp_worker::kUnwatchedBurst;
            if (unwatched) {
                epoll_ctl(epollFd, EPOLL_CTL_DEL, target.fd, nullptr);
            }
            sent = ::sendmmsg(target.fd, sendMessages.data(), static_cast<unsigned>(count),
                              MSG_NOSIGNAL);
            err = errno;
            if (unwatched && !rewatch(target.fd)) {
                rewatchFailed = errno;
            }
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
        if (rewatchFailed != 0) {
            // Out of the set, the socket would never be heard from again.
            closeWithError(std::make_unique<UdpError>(posixError(rewatchFailed, kWatchFailedText)));
            return;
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

void UdpEndpoint::Worker::stopWaitingForWritable() {
    const int fd = std::exchange(writableWaitFd, -1);
    updateInterest(fd);
}

int UdpEndpoint::Worker::waitMs() const {
    if (sendsWaiting) {
        return 0; // a round of sends is due: look, but do not sleep
    }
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

void UdpEndpoint::Worker::expireCurrentSend() {
    if (!currentStarted || !deadline || Clock::now() < *deadline) {
        return;
    }
    const SendRequest& r = sendQueue.front();
    if (r.lookup == Lookup::Pending && resolver) {
        resolver->cancel(r.id);
    }
    stopWaitingForWritable();
    finishCurrent(Kind::NotSent,
                  std::make_unique<UdpError>(endpointError(kSendTimeoutError, kSendTimeoutText)));
    pumpSends();
}
