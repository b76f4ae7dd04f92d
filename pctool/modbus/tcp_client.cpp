#include "pctool/modbus/tcp_client.h"

#include "common/log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kTag = "tcp-client";

using namespace std::chrono_literals;

// Gives the board's stack a moment between our shutdown and the close, as the tool
// always did before dropping a board's connection.
constexpr auto kCloseLinger = 50ms;
constexpr int kMaxPort = 65535;
// The watchdog only waits on a condition variable; a page-sized handful of stack is
// plenty, and above the C library's minimum.
constexpr std::size_t kWatchdogStackSize = 64 * 1024;

std::string errnoText(int err) {
    return std::strerror(err);
}

bool setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// The state one receive shares with its watchdog. It lives on the receiver's stack,
// and the receiver joins the watchdog before returning, so it outlives every use.
//
// The watchdog never closes the socket: on Linux a close does not wake a recv blocked
// on the same socket in another thread, and the freed descriptor number could be handed
// to another open while that recv still waits. shutdown() does wake it; the receiver
// closes the descriptor once the watchdog has been joined.
class Watchdog {
public:
    Watchdog(int fd, int timeoutSeconds, std::atomic<bool>& connected)
        : fd_(fd), connected_(connected) {
        // The cut-off falls when time() - start > timeout, i.e. at the first instant
        // time() reads start + timeout + 1. It is turned into a steady-clock deadline
        // once, so a change of the wall clock during the receive cannot stretch it.
        const auto now = std::chrono::system_clock::now();
        const std::time_t start = std::chrono::system_clock::to_time_t(now);
        const auto cutOff = std::chrono::system_clock::from_time_t(
            start + static_cast<std::time_t>(timeoutSeconds) + 1);
        deadline_ = std::chrono::steady_clock::now() + (cutOff - now);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_until(lock, deadline_, [this] { return done_; })) {
            return;
        }
        // Decided under the lock, so the receiver either finished first or sees this.
        connected_.store(false);
        fired_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }

    void receiverDone() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
    }

    bool fired() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    const int fd_;
    std::atomic<bool>& connected_;
    std::chrono::steady_clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
};

} // namespace

CTcpClient::~CTcpClient() {
    CloseSocket();
}

int CTcpClient::Connect(const std::string& host, int port) {
    lastError_.clear();
    if (socket_ >= 0) {
        CloseSocket();
    }
    if (port < 0 || port > kMaxPort) {
        lastError_ = "invalid port " + std::to_string(port);
        return 0;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        lastError_ = resolved == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(resolved);
        common::logLine(kTag, "cannot resolve %s: %s", host.c_str(), lastError_.c_str());
        return 0;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errnoText(errno);
        return 0;
    }
    const auto fail = [&](std::string reason) {
        lastError_ = std::move(reason);
        ::close(fd);
        common::logLine(kTag, "connect to %s:%d failed: %s", host.c_str(), port,
                        lastError_.c_str());
        return 0;
    };
    if (!setBlocking(fd, false)) {
        return fail(errnoText(errno));
    }
    // Non-blocking, so that an address that never answers costs 3 s and not the
    // kernel's minute of SYN retries.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return fail(errnoText(errno));
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) {
            break;
        }
        if (ready == 0) {
            return fail("timed out after " + std::to_string(kConnectTimeoutSeconds) + " s");
        }
        if (errno != EINTR) {
            return fail(errnoText(errno));
        }
    }
    // Writable also means "failed": a refused connection wakes the poll too, and only
    // the socket's error tells the two apart.
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
        return fail(errnoText(errno));
    }
    if (error != 0) {
        return fail(errnoText(error));
    }
    if (!setBlocking(fd, true)) {
        return fail(errnoText(errno));
    }
    socket_ = fd;
    connected_.store(true);
    return 1;
}

void CTcpClient::CloseSocket() {
    if (socket_ < 0) {
        connected_.store(false);
        return;
    }
    ::shutdown(socket_, SHUT_RD);
    std::this_thread::sleep_for(kCloseLinger);
    ::close(socket_);
    socket_ = -1;
    connected_.store(false);
}

int CTcpClient::Send(const std::uint8_t* data, int length) {
    if (!connected_.load() || socket_ < 0 || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    // The board speaks only when asked. Anything readable now (a late or overlong
    // reply, or the end of the stream) means request and reply would no longer pair up.
    pollfd p{socket_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready != 0) {
        connected_.store(false);
        common::logLine(kTag, "connection broken: %s before send",
                        ready < 0 ? errnoText(errno).c_str() : "unread bytes or hang-up");
        return -1;
    }
    ssize_t sent;
    do {
        sent = ::send(socket_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

int CTcpClient::Receive(std::uint8_t* buffer, int length, int timeoutSeconds) {
    if (!connected_.load() || socket_ < 0 || buffer == nullptr || length < 0) {
        return -1;
    }
    Watchdog watchdog(socket_, timeoutSeconds, connected_);
    // A plain thread with a small stack: the monitor starts one per poll, and a default
    // thread (an 8 MiB stack, a malloc arena of its own at its first free) costs more
    // than the whole receive.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWatchdogStackSize);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* w) -> void* {
            static_cast<Watchdog*>(w)->run();
            return nullptr;
        },
        &watchdog);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        common::logLine(kTag, "cannot start the receive watchdog: %s", errnoText(started).c_str());
        return -1;
    }
    ssize_t received;
    do {
        received = ::recv(socket_, buffer, static_cast<std::size_t>(length), 0);
    } while (received < 0 && errno == EINTR && !watchdog.fired());
    watchdog.receiverDone();
    pthread_join(thread, nullptr);

    if (watchdog.fired()) {
        common::logLine(kTag, "no reply within %d s: connection closed", timeoutSeconds);
        ::close(socket_);
        socket_ = -1;
        // Bytes that beat the cut-off by a hair are still the board's reply.
        return received > 0 ? static_cast<int>(received) : -1;
    }
    return static_cast<int>(received);
}

bool CTcpClient::WaitReadable(std::chrono::steady_clock::time_point deadline) const {
    if (!connected_.load() || socket_ < 0) {
        return false;
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{socket_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            // Reported as nothing to read: the reply-driven read then ends as the fixed
            // read would, instead of asking a socket it cannot watch again and again.
            common::logLine(kTag, "cannot wait for the reply: %s", errnoText(errno).c_str());
        }
        return ready > 0;
    }
}

int CTcpClient::ReceiveQueued(std::uint8_t* buffer, int length) {
    if (!connected_.load() || socket_ < 0 || buffer == nullptr || length <= 0) {
        return -1;
    }
    ssize_t received;
    do {
        received = ::recv(socket_, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
    return static_cast<int>(received);
}
