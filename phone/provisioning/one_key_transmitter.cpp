#include "phone/provisioning/one_key_transmitter.h"

#include "common/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace provisioning {

namespace {

constexpr const char* kTag = "provisioning.one_key_transmitter";

using Clock = std::chrono::steady_clock;

// The pauses are short and their sum is the format's pace: ask the kernel to wake the
// thread within a microsecond of each deadline instead of its default 50.
constexpr unsigned long kTimerSlackNanoseconds = 1000;

class SocketFd {
public:
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd() {
        if (fd_ >= 0 && ::close(fd_) != 0) {
            common::logLine(kTag, "close: %s", std::strerror(errno));
        }
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool ipv4Address(const std::string& text, std::uint16_t port, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1;
}

} // namespace

struct OneKeyTransmitter::Attempt {
    OneKeySettings settings;
    std::vector<std::uint8_t> block;
    AcknowledgementHandler onAcknowledged;
    FinishedHandler onFinished;

    // The attempt's own running flag: cleared by stop() or by the acknowledgement, read
    // before every datagram. A later attempt never shares it.
    std::atomic<bool> beDiscover{true};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::condition_variable wake;

    void requestStop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            beDiscover.store(false);
        }
        wake.notify_all();
    }

    // Sleeps until `deadline`; false when the attempt was stopped meanwhile.
    bool pauseUntil(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return !wake.wait_until(lock, deadline, [this] { return !beDiscover.load(); });
    }

    Outcome transmit();
    void run() {
        const Outcome outcome = transmit();
        if (onFinished) {
            onFinished(outcome);
        }
        finished.store(true);
    }
};

OneKeyTransmitter::Outcome OneKeyTransmitter::Attempt::transmit() {
    if (prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds) != 0) {
        common::logLine(kTag, "timer slack: %s", std::strerror(errno));
    }
    SocketFd socketFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socketFd.get() < 0) {
        common::logLine(kTag, "socket: %s", std::strerror(errno));
        return Outcome::SocketFailed;
    }
    sockaddr_in local{};
    if (!ipv4Address(settings.phoneAddress, settings.localPort, local)) {
        common::logLine(kTag, "no phone address to bind (\"%s\")", settings.phoneAddress.c_str());
        return Outcome::SocketFailed;
    }
    if (::bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        common::logLine(kTag, "bind %s:%u: %s", settings.phoneAddress.c_str(),
                        unsigned{settings.localPort}, std::strerror(errno));
        return Outcome::SocketFailed;
    }
    const int on = 1;
    if (::setsockopt(socketFd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        common::logLine(kTag, "broadcast: %s", std::strerror(errno));
        return Outcome::SocketFailed;
    }
    sockaddr_in destination{};
    if (!ipv4Address(settings.destinationAddress, settings.destinationPort, destination)) {
        common::logLine(kTag, "bad destination \"%s\"", settings.destinationAddress.c_str());
        return Outcome::SocketFailed;
    }

    // Only the lengths carry information; the payload is zeros. Replies are read into
    // a buffer of their own, so nothing received can ever go out again.
    const std::array<std::uint8_t, kLongestDatagram> payload{};
    std::array<std::uint8_t, kAcknowledgementReceiveCapacity> reply{};
    const std::vector<std::size_t> lengths = passLengths(block);
    bool sendFailureLogged = false;

    for (int pass = 0; pass < settings.maxPasses; ++pass) {
        for (std::size_t length : lengths) {
            if (!beDiscover.load()) {
                return Outcome::Stopped;
            }
            const ssize_t sent =
                ::sendto(socketFd.get(), payload.data(), length, MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
            // The pause runs from the moment the datagram has left, so no two arrive
            // closer than the spacing, and towards a fixed deadline, so the wake-up's
            // lateness is not added on top of the next pause.
            const Clock::time_point sentAt = Clock::now();
            if (sent < 0 && !sendFailureLogged) {
                // A lost datagram only costs this pass; the next one repeats the block.
                common::logLine(kTag, "sendto: %s", std::strerror(errno));
                sendFailureLogged = true;
            }
            if (!pauseUntil(sentAt + settings.spacing)) {
                return Outcome::Stopped;
            }
        }
        const ssize_t received = ::recv(socketFd.get(), reply.data(), reply.size(), MSG_DONTWAIT);
        if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            common::logLine(kTag, "recv: %s", std::strerror(errno));
        }
        if (received > 0) {
            if (auto mac = acknowledgementMac(reply.data(), static_cast<std::size_t>(received))) {
                beDiscover.store(false);
                common::logLine(kTag, "acknowledged by %s after %d passes", mac->c_str(), pass + 1);
                if (onAcknowledged) {
                    onAcknowledged(*mac);
                }
                return Outcome::Acknowledged;
            }
        }
    }
    return beDiscover.load() ? Outcome::PassesUsedUp : Outcome::Stopped;
}

OneKeyTransmitter::OneKeyTransmitter() = default;

OneKeyTransmitter::~OneKeyTransmitter() {
    stop();
}

bool OneKeyTransmitter::start(OneKeySettings settings, AcknowledgementHandler onAcknowledged,
                              FinishedHandler onFinished, std::string* refusal) {
    stop();
    const std::string why = provisioningRefusal(settings.ssid, trimmedPassword(settings.password));
    if (!why.empty()) {
        common::logLine(kTag, "not started: %s", why.c_str());
        if (refusal != nullptr) {
            *refusal = why;
        }
        return false;
    }
    // Without a phone address there is no block; the thread then fails at its bind.
    auto block = buildProvisioningBlock(settings.ssid, settings.password, settings.phoneAddress);
    auto attempt = std::make_shared<Attempt>();
    attempt->settings = std::move(settings);
    attempt->block = block.value_or(std::vector<std::uint8_t>{});
    attempt->onAcknowledged = std::move(onAcknowledged);
    attempt->onFinished = std::move(onFinished);
    attempt_ = attempt;
    thread_ = NamedThread(kThreadName, [attempt] { attempt->run(); });
    return true;
}

void OneKeyTransmitter::requestStop() {
    if (attempt_) {
        attempt_->requestStop();
    }
}

void OneKeyTransmitter::stop() {
    requestStop();
    thread_.join();
}

bool OneKeyTransmitter::isRunning() const {
    return attempt_ && !attempt_->finished.load();
}

} // namespace provisioning
