#include "phone/transport/udp_endpoint_worker.h"

#include "common/log.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

using udp_errors::endpointError;
using udp_errors::posixError;
using udp_worker::kTag;
using udp_worker::kWatchFailedText;

namespace {

constexpr int kOptionOn = 1;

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

// Closes the socket behind `fd` and leaves the number taken by an eventfd whose count
// stays 0: never readable, so a notifier still polling the number never wakes for it.
// Failing that, the socket stays until the number is closed.
void replaceWithPlaceholder(int fd) {
    const int placeholder = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (placeholder < 0) {
        common::logLine(kTag, "socket kept open until its watch ends: eventfd: %s",
                        std::strerror(errno));
        return;
    }
    int result = 0;
    do {
        result = ::dup3(placeholder, fd, O_CLOEXEC);
    } while (result < 0 && (errno == EINTR || errno == EBUSY));
    if (result < 0) {
        common::logLine(kTag, "socket kept open until its watch ends: dup3: %s",
                        std::strerror(errno));
    }
    ::close(placeholder);
}

} // namespace

int UdpEndpoint::Worker::createSocket(int family, UdpError& error) {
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

bool UdpEndpoint::Worker::watch(int fd, UdpError& error) {
    epoll_event ev{};
    ev.events = 0;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) < 0) {
        error = posixError(errno, kWatchFailedText);
        return false;
    }
    return true;
}

bool UdpEndpoint::Worker::ensureSockets(UdpError& error) {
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
void UdpEndpoint::Worker::setBound() {
    if (bound) {
        return;
    }
    const std::lock_guard<std::mutex> lock(gate.mutex);
    setBoundLocked();
}

void UdpEndpoint::Worker::setBoundLocked() {
    bound = true;
    gate.socket4 = socket4;
    gate.socket6 = socket6;
}

void UdpEndpoint::Worker::closeSockets() {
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
    // Off the delegate queue's thread a watch ends by work queued there: the
    // descriptor numbers stay taken until that has run, so that its thread never polls
    // a number that has been closed, or reused by another socket meanwhile. The sockets
    // themselves, and their port, go at once: an inert descriptor takes their place.
    std::shared_ptr<DescriptorCloser> closeLater;
    if (!watches.empty()) {
        watches.clear();
        closeLater = std::make_shared<DescriptorCloser>();
    }
    for (int* fd : {&socket4, &socket6}) {
        if (*fd >= 0) {
            epoll_ctl(epollFd, EPOLL_CTL_DEL, *fd, nullptr);
            if (closeLater) {
                replaceWithPlaceholder(*fd);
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

epoll_event UdpEndpoint::Worker::interestIn(int fd) const {
    epoll_event ev{};
    ev.events = (receiving && !watched ? EPOLLIN : 0U) | (fd == writableWaitFd ? EPOLLOUT : 0U);
    ev.data.fd = fd;
    return ev;
}

void UdpEndpoint::Worker::updateInterest(int fd) {
    if (fd < 0) {
        return;
    }
    epoll_event ev = interestIn(fd);
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) < 0) {
        common::logLine(kTag, "cannot change what is watched: %s", std::strerror(errno));
    }
}

// Puts a socket taken out of the epoll set back in, watched as before.
bool UdpEndpoint::Worker::rewatch(int fd) {
    epoll_event ev = interestIn(fd);
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0 || errno == EEXIST;
}

// Closing is final: the sockets go, queued and current sends are dropped without
// callbacks, and udpSocketDidClose tells why (no error after close()).
void UdpEndpoint::Worker::closeWithError(std::unique_ptr<UdpError> error) {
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

bool UdpEndpoint::Worker::bindToPort(std::uint16_t port, UdpError& error) {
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
    const bool ok = (socket4 < 0 || ::bind(socket4, reinterpret_cast<const sockaddr*>(&*any.ipv4),
                                           sizeof *any.ipv4) == 0) &&
                    (socket6 < 0 || ::bind(socket6, reinterpret_cast<const sockaddr*>(&*any.ipv6),
                                           sizeof *any.ipv6) == 0);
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

bool UdpEndpoint::Worker::beginReceiving(UdpError& error) {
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
void UdpEndpoint::Worker::watchSockets() {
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
        auto w = q->watchReadable(fd, [g, fd] { return readWatched(g, fd, true); });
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
// before. A read failure closes the endpoint on the work queue. False once the socket
// is read no more: what is left in it must not call its reader again and again until
// the close.
bool UdpEndpoint::Worker::readWatched(const std::shared_ptr<Gate>& g, int fd, bool here) {
    int err = 0;
    bool startDelivery = false;
    std::vector<std::unique_ptr<DispatchQueue::ReadWatch>> watches;
    {
        const std::lock_guard<std::mutex> lock(g->mutex);
        if (fd < 0 || (fd != g->read4 && fd != g->read6)) {
            return false; // closed meanwhile: a late notification of an ended watch
        }
        err = g->reader->read(fd, fd == g->read4 ? kMaxReceiveSizeIPv4 : kMaxReceiveSizeIPv6,
                              g->batch);
        if (err != 0) {
            g->read4 = -1; // nothing more is read until the close
            g->read6 = -1;
            // On their own thread the watches end at once, and the close need not
            // wait for them.
            if (here) {
                watches.swap(g->watches);
            }
        }
        startDelivery = g->delivery->append(g->batch);
    }
    watches.clear(); // outside the lock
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
    return err == 0;
}

// On the delegate queue's thread (a close or destruction from there): the watches end
// at once, so the work queue may close the sockets at once too.
void UdpEndpoint::Worker::endWatchesHere() {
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

bool UdpEndpoint::Worker::enableBroadcast(bool flag, UdpError& error) {
    if (closed) {
        error = endpointError(kBadConfigError, kUseAfterCloseText);
        return false;
    }
    if (!ensureSockets(error)) {
        return false;
    }
    const int value = flag ? 1 : 0;
    if (socket4 >= 0 && setsockopt(socket4, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0) {
        error = posixError(errno, kSetSockOptFailedText);
        return false;
    }
    return true;
}

std::uint16_t UdpEndpoint::Worker::localPort() const {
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

// Receiving on the work queue, when the delegate queue does not watch the sockets.
void UdpEndpoint::Worker::receiveFrom(int fd) {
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
