// UdpEndpoint: what bind, receive and broadcast refuse and why, what arrives and what
// the app learns about it, how sends queue, resolve, time out and fail, and what close
// and destruction stop. Endpoints talk to each other and to plain sockets on 127.0.0.1
// at ports the system picks; broadcasts run only inside the test network namespace.
#include "phone/transport/udp_endpoint.h"

#include "phone/platform/dispatch_queue.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;
// How long a test watches for something that must not happen.
constexpr int kQuietMs = 200;
constexpr const char* kLoopback = "127.0.0.1";
constexpr double kNoTimeout = -1;
// A datagram the system refuses to send.
constexpr std::size_t kLongerThanIpAllows = 70000;
// A lookup the tests hold back lets go by itself after this, so that a resolver that
// waits for it shows as slow instead of hanging the test; well past kPrompt.
constexpr std::chrono::milliseconds kSlowLookup{3000};
// What counts as at once for work that must not wait for a held lookup.
constexpr std::chrono::milliseconds kPrompt{1000};

using Bytes = std::vector<std::uint8_t>;

bool inTestNamespace() {
    const char* v = std::getenv("AMPRYX_NETNS");
    return v != nullptr && std::string(v) == "1";
}

#define REQUIRE_TEST_NAMESPACE()                                                                   \
    if (!inTestNamespace()) {                                                                      \
        GTEST_SKIP() << "broadcasts and DNS only inside scripts/netns (AMPRYX_NETNS=1)";           \
    }

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The sender's port and IPv4 address as the app reads them from the raw address bytes.
std::uint16_t portIn(const Bytes& address) {
    return static_cast<std::uint16_t>((address.at(2) << 8) | address.at(3));
}
Bytes ipv4In(const Bytes& address) {
    return Bytes(address.begin() + 4, address.begin() + 8);
}

struct Received {
    Bytes data;
    Bytes address;
    bool onMainQueue = false;
};

struct Recorder : UdpEndpointDelegate {
    void udpSocketDidReceiveData(UdpEndpoint& sock, const Bytes& data,
                                 const Bytes& address) override {
        received.push_back({data, address, DispatchQueue::mainQueue().isCurrent()});
        if (onReceive) {
            onReceive(sock);
        }
    }
    void udpSocketDidSendDataWithTag(UdpEndpoint&, long tag) override {
        sent.push_back(tag);
        sentOnMainQueue = sentOnMainQueue && DispatchQueue::mainQueue().isCurrent();
    }
    void udpSocketDidNotSendDataWithTag(UdpEndpoint&, long tag, const UdpError& error) override {
        notSent.emplace_back(tag, error);
    }
    void udpSocketDidClose(UdpEndpoint&, const UdpError* error) override {
        closes.push_back(error != nullptr ? std::optional<UdpError>(*error) : std::nullopt);
    }

    int callbacks() const {
        return static_cast<int>(received.size() + sent.size() + notSent.size() + closes.size());
    }

    std::vector<Received> received;
    std::vector<long> sent;
    bool sentOnMainQueue = true;
    std::vector<std::pair<long, UdpError>> notSent;
    std::vector<std::optional<UdpError>> closes;
    std::function<void(UdpEndpoint&)> onReceive;
};

// A plain socket: a peer that is not an endpoint, or a port holder.
class PlainSocket {
public:
    explicit PlainSocket(int family = AF_INET, bool reuseAddress = false)
        : family_(family), fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        if (reuseAddress) {
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
    }
    ~PlainSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    // On the loopback address, or on every interface.
    bool bind(bool anyInterface = false) {
        if (family_ == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(anyInterface ? INADDR_ANY : INADDR_LOOPBACK);
            return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = anyInterface ? in6addr_any : in6addr_loopback;
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    std::uint16_t port() const {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }

    void sendTo(std::uint16_t port, const Bytes& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(
            ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(data.size()));
    }

    // One datagram with its sender's port, or nothing within the time.
    std::optional<std::pair<Bytes, std::uint16_t>> receive(int timeoutMs = kWaitMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return std::nullopt;
        }
        Bytes buffer(65536);
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        const std::uint16_t port = from.ss_family == AF_INET
                                       ? ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port)
                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port);
        return std::make_pair(buffer, port);
    }

private:
    int family_;
    int fd_;
};

// A delegate queue the test runs by hand, to hold callbacks back while it acts.
class HeldQueue : public DispatchQueue {
public:
    void async(std::function<void()> work) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(work));
        cv_.notify_all();
    }
    bool isCurrent() const override { return running_; }

    // Waits until `count` drains are queued (one per burst of callbacks).
    bool waitForWork(std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                            [&] { return work_.size() >= count; });
    }

    void runAll() {
        running_ = true;
        for (;;) {
            std::function<void()> work;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (work_.empty()) {
                    break;
                }
                work = std::move(work_.front());
                work_.pop_front();
            }
            work();
        }
        running_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool running_ = false;
};

HostLookup loopbackAnswer() {
    sockaddr_storage s{};
    s.ss_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&s)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return HostLookup{0, {s}};
}

// A host lookup that answers 127.0.0.1 only when the test lets it, or after `longest`
// if one is given, so that a fault shows as a slow lookup rather than a hung test. It
// opens at the latest when it goes, so no lookup thread is left waiting on it.
class HeldLookup {
public:
    explicit HeldLookup(std::optional<std::chrono::milliseconds> longest = std::nullopt)
        : state_(std::make_shared<State>()), longest_(longest) {}
    ~HeldLookup() { release(); }
    HeldLookup(const HeldLookup&) = delete;
    HeldLookup& operator=(const HeldLookup&) = delete;

    // Owns what it uses: an abandoned lookup may run it after the test has let go.
    HostLookupFunction function() const {
        return [state = state_, longest = longest_](const std::string&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->asked;
            state->changed.notify_all();
            if (longest) {
                state->changed.wait_for(lock, *longest, [&] { return state->open; });
            } else {
                state->changed.wait(lock, [&] { return state->open; });
            }
            return loopbackAnswer();
        };
    }
    void release() {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }
    // Whether a lookup has begun.
    bool waitUntilAsked() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                        [&] { return state_->asked > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int asked = 0;
    };
    std::shared_ptr<State> state_;
    std::optional<std::chrono::milliseconds> longest_;
};

// Threads of this process with the given name, as `top -H` shows them.
int threadsNamed(const QString& name) {
    int count = 0;
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            ++count;
        }
    }
    return count;
}

constexpr const char* kLookupThreadName = "UdpEndpointDns";

// How often the one work-queue thread of this process went to sleep so far, read once
// it is asleep; nothing when there is not exactly one such thread. A wake-up shows as
// one more.
std::optional<long> workQueueSleepsOnceAsleep() {
    QStringList tasks;
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "UdpEndpoint") {
            tasks << task;
        }
    }
    if (tasks.size() != 1) {
        return std::nullopt;
    }
    const QString dir = "/proc/self/task/" + tasks[0];
    const auto asleep = [&] {
        QFile stat(dir + "/stat");
        // The state follows the name in parentheses: "S" while in epoll_wait.
        return stat.open(QIODevice::ReadOnly) &&
               stat.readAll().split(')').value(1).trimmed().startsWith('S');
    };
    if (!QTest::qWaitFor(asleep, kWaitMs)) {
        return std::nullopt;
    }
    QFile status(dir + "/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:")) {
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return std::nullopt;
}

// A delegate for callbacks on an endpoint's own work queue: it records under a lock,
// since the test reads from the GUI thread, and runs `onReceive` outside the lock on the
// callbacks' thread.
struct LockedRecorder : UdpEndpointDelegate {
    void udpSocketDidReceiveData(UdpEndpoint& sock, const Bytes& data, const Bytes&) override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            received.push_back(data);
            allOnWorkQueue = allOnWorkQueue && sock.workQueue().isCurrent();
            changed.notify_all();
        }
        // Last: it may end the test's wait, and the recorder with it.
        if (onReceive) {
            onReceive(sock);
        }
    }
    void udpSocketDidSendDataWithTag(UdpEndpoint& sock, long tag) override {
        const std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(tag);
        allOnWorkQueue = allOnWorkQueue && sock.workQueue().isCurrent();
        changed.notify_all();
    }
    void udpSocketDidClose(UdpEndpoint&, const UdpError* error) override {
        const std::lock_guard<std::mutex> lock(mutex);
        closes.push_back(error != nullptr ? std::optional<UdpError>(*error) : std::nullopt);
        changed.notify_all();
    }

    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), condition);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> received;
    std::vector<long> sent;
    std::vector<std::optional<UdpError>> closes;
    bool allOnWorkQueue = true;
    std::function<void(UdpEndpoint&)> onReceive;
};

// The descriptor of this process's IPv4 socket bound to `port`, or -1: for a test that
// must change an endpoint's socket behind its back.
int ipv4SocketOnPort(std::uint16_t port) {
    for (const QString& entry :
         QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System)) {
        const int fd = entry.toInt();
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
            a.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// Whether a socket without address reuse may bind `port` on 127.0.0.1: not while any
// socket with the port is still open.
bool portIsFree(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

class UdpEndpointTest : public ::testing::Test {
protected:
    std::unique_ptr<UdpEndpoint> endpoint(Recorder& delegate) {
        return UdpEndpoint::initWithDelegate(&delegate, &DispatchQueue::mainQueue());
    }

    // An endpoint bound to a free port and receiving.
    std::unique_ptr<UdpEndpoint> listener(Recorder& delegate) {
        auto e = endpoint(delegate);
        EXPECT_TRUE(e->bindToPort(0));
        EXPECT_TRUE(e->beginReceiving());
        EXPECT_NE(e->localPort(), 0);
        return e;
    }

    static bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, kWaitMs);
    }
    // Spins the event loop for a while and says whether `condition` stayed false.
    static bool staysFalse(const std::function<bool()>& condition) {
        return !QTest::qWaitFor(condition, kQuietMs);
    }
};

// --- bind and receive refusals ------------------------------------------------------

TEST_F(UdpEndpointTest, BindRefusalsSayWhy) {
    Recorder delegate;
    const struct {
        const char* what;
        std::function<std::unique_ptr<UdpEndpoint>()> make;
        const char* text;
    } cases[] = {
        {"no delegate",
         [] { return UdpEndpoint::initWithDelegate(nullptr, &DispatchQueue::mainQueue()); },
         UdpEndpoint::kNoDelegateText},
        {"no delegate queue", [&] { return UdpEndpoint::initWithDelegate(&delegate, nullptr); },
         UdpEndpoint::kNoDelegateQueueText},
        {"bound already",
         [&] {
             auto e = endpoint(delegate);
             EXPECT_TRUE(e->bindToPort(0));
             return e;
         },
         UdpEndpoint::kAlreadyBoundText},
        {"both families off",
         [&] {
             auto e = endpoint(delegate);
             e->setIPv4Enabled(false);
             e->setIPv6Enabled(false);
             return e;
         },
         UdpEndpoint::kBothFamiliesDisabledText},
        {"closed",
         [&] {
             auto e = endpoint(delegate);
             e->close();
             return e;
         },
         UdpEndpoint::kUseAfterCloseText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = c.make();
        UdpError error;
        EXPECT_FALSE(e->bindToPort(0, &error));
        EXPECT_EQ(error.domain, UdpEndpoint::kErrorDomain);
        EXPECT_EQ(error.code, UdpEndpoint::kBadConfigError);
        EXPECT_EQ(error.description, c.text);
        EXPECT_FALSE(e->bindToPort(0)) << "without an error out-parameter";
    }
}

TEST_F(UdpEndpointTest, ReceivingNeedsSocketsAndMayBeAskedTwice) {
    Recorder delegate;
    auto e = endpoint(delegate);
    UdpError error;
    EXPECT_FALSE(e->beginReceiving(&error));
    EXPECT_EQ(error.domain, UdpEndpoint::kErrorDomain);
    EXPECT_EQ(error.code, UdpEndpoint::kBadConfigError);
    EXPECT_EQ(error.description, UdpEndpoint::kMustBindText);

    ASSERT_TRUE(e->bindToPort(0));
    EXPECT_TRUE(e->beginReceiving());
    EXPECT_TRUE(e->beginReceiving());
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    peer.sendTo(e->localPort(), {1});
    ASSERT_TRUE(waitFor([&] { return delegate.received.size() == 1; }));
    EXPECT_TRUE(staysFalse([&] { return delegate.received.size() > 1; }))
        << "receiving twice must not deliver twice";
}

// The app binds without looking at the result: when the port is held, the endpoint
// must stay unbound (receiving refused), not half-bound, and may still bind elsewhere.
TEST_F(UdpEndpointTest, BindToAHeldPortFailsAndLeavesTheEndpointUnbound) {
    PlainSocket holder; // no SO_REUSEADDR: nobody may share the port
    ASSERT_TRUE(holder.bind(/*anyInterface=*/true));
    Recorder delegate;
    auto e = endpoint(delegate);

    UdpError error;
    EXPECT_FALSE(e->bindToPort(holder.port(), &error));
    EXPECT_EQ(error.domain, UdpEndpoint::kPosixErrorDomain);
    EXPECT_EQ(error.code, EADDRINUSE);
    EXPECT_EQ(error.description, std::strerror(EADDRINUSE));
    EXPECT_EQ(error.failureReason, UdpEndpoint::kBindFailedText);

    EXPECT_EQ(e->localPort(), 0);
    EXPECT_FALSE(e->beginReceiving(&error));
    EXPECT_EQ(error.description, UdpEndpoint::kMustBindText);
    EXPECT_TRUE(e->bindToPort(0)) << "a failed bind does not count as bound";
}

TEST_F(UdpEndpointTest, BindAfterAFirstSendIsRefused) {
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder delegate;
    auto e = endpoint(delegate);
    e->sendData({1, 2, 3}, kLoopback, peer.port(), kNoTimeout, 1);
    ASSERT_TRUE(waitFor([&] { return delegate.sent.size() == 1; }));
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, e->localPort()) << "the first send gave it an ephemeral port";

    UdpError error;
    EXPECT_FALSE(e->bindToPort(0, &error));
    EXPECT_EQ(error.code, UdpEndpoint::kBadConfigError);
    EXPECT_EQ(error.description, UdpEndpoint::kAlreadyBoundText);
}

// --- receiving --------------------------------------------------------------------------

TEST_F(UdpEndpointTest, DatagramRoundTripCarriesTheSendersAddress) {
    Recorder a, b;
    auto sender = endpoint(a);
    ASSERT_TRUE(sender->bindToPort(0));
    auto receiver = listener(b);

    sender->sendData(bytesOf("hello"), kLoopback, receiver->localPort(), kNoTimeout, 7);
    ASSERT_TRUE(waitFor([&] { return b.received.size() == 1 && a.sent.size() == 1; }));

    const Received& r = b.received[0];
    EXPECT_EQ(r.data, bytesOf("hello"));
    ASSERT_EQ(r.address.size(), sizeof(sockaddr_in));
    EXPECT_EQ(ipv4In(r.address), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(portIn(r.address), sender->localPort());
    EXPECT_TRUE(r.onMainQueue);
    EXPECT_EQ(a.sent, (std::vector<long>{7}));
    EXPECT_TRUE(a.notSent.empty());
}

TEST_F(UdpEndpointTest, CallbacksArriveOnTheMainThreadInOrder) {
    constexpr int kCount = 100;
    Recorder a, b;
    auto sender = endpoint(a);
    auto receiver = listener(b);
    for (int i = 0; i < kCount; ++i) {
        sender->sendData(bytesOf(std::to_string(i)), kLoopback, receiver->localPort(), kNoTimeout,
                         i);
    }
    ASSERT_TRUE(waitFor([&] { return b.received.size() == kCount && a.sent.size() == kCount; }));
    for (int i = 0; i < kCount; ++i) {
        const auto& r = b.received[static_cast<std::size_t>(i)];
        ASSERT_EQ(r.data, bytesOf(std::to_string(i)));
        ASSERT_TRUE(r.onMainQueue);
        ASSERT_EQ(a.sent[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(a.sentOnMainQueue);
}

// A handler that opens a modal alert spins a nested event loop: the datagrams behind
// its own still arrive inside that loop, and in order. They wait in the socket until
// receiving begins, so all of them reach the GUI thread in one burst.
TEST_F(UdpEndpointTest, NestedEventLoopInAHandlerKeepsDeliveringInOrder) {
    constexpr std::uint8_t kCount = 5;
    Recorder b;
    auto receiver = endpoint(b);
    ASSERT_TRUE(receiver->bindToPort(0));
    bool nestedLoopSawThem = false;
    b.onReceive = [&](UdpEndpoint&) {
        if (b.received.size() == 1) {
            nestedLoopSawThem =
                QTest::qWaitFor([&] { return b.received.size() == kCount; }, kWaitMs);
        }
    };
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    for (std::uint8_t i = 0; i < kCount; ++i) {
        peer.sendTo(receiver->localPort(), {i});
    }
    ASSERT_TRUE(receiver->beginReceiving());
    ASSERT_TRUE(waitFor([&] { return b.received.size() == kCount; }));
    EXPECT_TRUE(nestedLoopSawThem);
    for (std::uint8_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(b.received[i].data, Bytes{i});
    }
}

TEST_F(UdpEndpointTest, LongDatagramsArriveCutToTheLimit) {
    Recorder a, b;
    auto sender = endpoint(a);
    auto receiver = listener(b);
    const struct {
        std::size_t sent;
        std::size_t arrives;
    } cases[] = {
        {UdpEndpoint::kMaxReceiveSizeIPv4, UdpEndpoint::kMaxReceiveSizeIPv4},
        {10000, UdpEndpoint::kMaxReceiveSizeIPv4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        Bytes data(c.sent);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7);
        }
        b.received.clear();
        sender->sendData(data, kLoopback, receiver->localPort(), kNoTimeout, 0);
        ASSERT_TRUE(waitFor([&] { return b.received.size() == 1; }));
        EXPECT_EQ(b.received[0].data, Bytes(data.begin(), data.begin() + c.arrives));
    }
}

// UDP has no end of stream: a datagram of no bytes is a datagram, and any peer could
// send one. It must not close the app's endpoint.
TEST_F(UdpEndpointTest, AnEmptyDatagramIsDeliveredAndDoesNotClose) {
    Recorder b;
    auto receiver = listener(b);
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    peer.sendTo(receiver->localPort(), {});
    peer.sendTo(receiver->localPort(), {9});
    ASSERT_TRUE(waitFor([&] { return b.received.size() == 2; }));
    EXPECT_TRUE(b.received[0].data.empty());
    EXPECT_EQ(b.received[1].data, Bytes{9});
    EXPECT_TRUE(b.closes.empty());
    EXPECT_FALSE(receiver->isClosed());
}

// A burst that is waiting when receiving begins, longer than one wake-up reads, arrives
// complete and in order, on the main queue and on the endpoint's own work queue alike.
TEST_F(UdpEndpointTest, AReceivedBurstArrivesCompleteAndInOrder) {
    constexpr int kBurst = 200;
    for (const bool ownQueue : {false, true}) {
        SCOPED_TRACE(ownQueue ? "own work queue" : "main queue");
        LockedRecorder b;
        auto receiver = ownQueue ? std::make_unique<UdpEndpoint>(&b, UdpEndpoint::kOwnWorkQueue)
                                 : UdpEndpoint::initWithDelegate(&b, &DispatchQueue::mainQueue());
        ASSERT_TRUE(receiver->bindToPort(0));
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        for (int i = 0; i < kBurst; ++i) {
            peer.sendTo(receiver->localPort(), {static_cast<std::uint8_t>(i), 0x5A});
        }
        ASSERT_TRUE(receiver->beginReceiving());
        ASSERT_TRUE(waitFor([&] {
            const std::lock_guard<std::mutex> lock(b.mutex);
            return b.received.size() == kBurst;
        }));
        const std::lock_guard<std::mutex> lock(b.mutex);
        for (int i = 0; i < kBurst; ++i) {
            ASSERT_EQ(b.received[static_cast<std::size_t>(i)],
                      (Bytes{static_cast<std::uint8_t>(i), 0x5A}));
        }
        EXPECT_EQ(b.allOnWorkQueue, ownQueue);
    }
}

// An endpoint that sends to itself from its receive callback, as a reply goes out,
// every other send with a time limit (so through the work queue) and the others at
// once, while the GUI thread reads its socket: every datagram's didSend comes before
// its arrival, and both kinds come in the order made.
TEST_F(UdpEndpointTest, SendCallbacksComeBeforeTheDatagramsArrive) {
    constexpr int kCount = 2000;
    constexpr int kWindow = 8;
    constexpr double kTimeLimit = 60;
    struct Log : UdpEndpointDelegate {
        void udpSocketDidReceiveData(UdpEndpoint&, const Bytes& data, const Bytes&) override {
            events.emplace_back('r', data.size() == 2 ? data[0] * 256 + data[1] : -1);
            ++received;
            if (onReceive) {
                onReceive();
            }
        }
        void udpSocketDidSendDataWithTag(UdpEndpoint&, long tag) override {
            events.emplace_back('s', tag);
        }
        std::vector<std::pair<char, long>> events;
        int received = 0;
        std::function<void()> onReceive;
    } log;
    auto e = UdpEndpoint::initWithDelegate(&log, &DispatchQueue::mainQueue());
    ASSERT_TRUE(e->bindToPort(0));
    ASSERT_TRUE(e->beginReceiving());
    const std::uint16_t port = e->localPort();
    int made = 0;
    const auto send = [&] {
        e->sendData({static_cast<std::uint8_t>(made / 256), static_cast<std::uint8_t>(made % 256)},
                    kLoopback, port, made % 2 == 0 ? kNoTimeout : kTimeLimit, made);
        ++made;
    };
    QEventLoop loop;
    log.onReceive = [&] {
        if (made < kCount) {
            send();
        }
        if (log.received == kCount) {
            loop.quit();
        }
    };
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    while (made < kWindow) {
        send();
    }
    loop.exec();
    ASSERT_EQ(log.received, kCount);
    ASSERT_TRUE(waitFor([&] { return static_cast<int>(log.events.size()) == 2 * kCount; }));
    long nextSent = 0;
    long nextReceived = 0;
    for (const auto& [kind, n] : log.events) {
        if (kind == 's') {
            ASSERT_EQ(n, nextSent++);
        } else {
            ASSERT_EQ(n, nextReceived++);
            ASSERT_LT(n, nextSent) << "datagram " << n << " arrived before its didSend";
        }
    }
}

// A read the system refuses closes the endpoint with its errno, whichever thread reads
// the socket. An ICMP "port unreachable" reported to a socket with IP_RECVERR on is
// such a refusal: the next read fails with ECONNREFUSED.
TEST_F(UdpEndpointTest, AReadFailureClosesTheEndpoint) {
    for (const bool ownQueue : {false, true}) {
        SCOPED_TRACE(ownQueue ? "own work queue" : "main queue");
        LockedRecorder a;
        auto e = ownQueue ? std::make_unique<UdpEndpoint>(&a, UdpEndpoint::kOwnWorkQueue)
                          : UdpEndpoint::initWithDelegate(&a, &DispatchQueue::mainQueue());
        ASSERT_TRUE(e->bindToPort(0));
        ASSERT_TRUE(e->beginReceiving());
        const int fd = ipv4SocketOnPort(e->localPort());
        ASSERT_GE(fd, 0);
        const int on = 1;
        ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
        std::uint16_t nobodyThere = 0;
        {
            PlainSocket gone;
            ASSERT_TRUE(gone.bind());
            nobodyThere = gone.port();
        }
        e->sendData({1}, kLoopback, nobodyThere, kNoTimeout, 1);
        ASSERT_TRUE(waitFor([&] {
            const std::lock_guard<std::mutex> lock(a.mutex);
            return !a.closes.empty();
        }));
        const std::lock_guard<std::mutex> lock(a.mutex);
        ASSERT_EQ(a.closes.size(), 1u);
        ASSERT_TRUE(a.closes[0].has_value());
        EXPECT_EQ(a.closes[0]->domain, UdpEndpoint::kPosixErrorDomain);
        EXPECT_EQ(a.closes[0]->code, ECONNREFUSED);
        EXPECT_EQ(a.closes[0]->failureReason, UdpEndpoint::kRecvFromFailedText);
        EXPECT_TRUE(e->isClosed());
    }
}

// Holds an endpoint's work queue in a work item of its own until released, at the
// latest when it goes.
class WorkQueueHold {
public:
    explicit WorkQueueHold(UdpEndpoint& e) {
        e.workQueue().async([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    ~WorkQueueHold() { release(); }
    WorkQueueHold(const WorkQueueHold&) = delete;
    WorkQueueHold& operator=(const WorkQueueHold&) = delete;

    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                 [&] { return entered_; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// CPU time this thread used so far.
std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A read failure on the GUI thread while the work queue is busy, with datagrams still
// waiting in the socket: the GUI thread stops watching at once instead of being woken
// for them again and again until the close comes through.
TEST_F(UdpEndpointTest, AReadFailureOnTheGuiThreadDoesNotKeepItBusy) {
    Recorder a;
    auto e = listener(a);
    const std::uint16_t port = e->localPort();
    const int fd = ipv4SocketOnPort(port);
    ASSERT_GE(fd, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    WorkQueueHold hold(*e); // its calls wait for the work queue: none until released
    ASSERT_TRUE(hold.waitUntilHeld());
    sockaddr_in nobodyThere{};
    nobodyThere.sin_family = AF_INET;
    nobodyThere.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        PlainSocket gone;
        ASSERT_TRUE(gone.bind());
        nobodyThere.sin_port = htons(gone.port());
    }
    const std::uint8_t byte = 1;
    ASSERT_EQ(::sendto(fd, &byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&nobodyThere),
                       sizeof nobodyThere),
              1);
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    peer.sendTo(port, {2});
    const auto before = threadCpuTime();
    QTest::qWait(kQuietMs);
    const auto busy = threadCpuTime() - before;
    EXPECT_LT(busy, std::chrono::milliseconds(kQuietMs / 2));
    hold.release();
    ASSERT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
    ASSERT_TRUE(a.closes[0].has_value());
    EXPECT_EQ(a.closes[0]->code, ECONNREFUSED);
}

// Callbacks on the endpoint's own work queue run on its thread, and may call the
// endpoint's waiting operations, which then run at once instead of waiting for the
// queue they are on: neither a send nor bind, localPort, enableBroadcast or close from
// a callback deadlocks, and destroying the endpoint from its last callback is safe.
TEST_F(UdpEndpointTest, CallbacksOnTheOwnWorkQueueMayCallTheEndpoint) {
    const int workersBefore = threadsNamed("UdpEndpoint");
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    LockedRecorder b;
    auto e = std::make_unique<UdpEndpoint>(&b, UdpEndpoint::kOwnWorkQueue);
    EXPECT_EQ(e->delegateQueue(), &e->workQueue());
    ASSERT_TRUE(e->bindToPort(0));
    ASSERT_TRUE(e->beginReceiving());
    const std::uint16_t port = e->localPort();

    bool destroyed = false;
    UdpError refusal;
    b.onReceive = [&](UdpEndpoint& sock) {
        switch (b.received.size()) { // only this thread adds to it
        case 1:
            sock.bindToPort(0, &refusal);
            sock.sendData({static_cast<std::uint8_t>(sock.localPort() == port)}, kLoopback,
                          peer.port(), kNoTimeout, 1);
            break;
        case 2:
            EXPECT_TRUE(sock.enableBroadcast(false));
            sock.close();
            EXPECT_TRUE(sock.isClosed());
            break;
        case 3:
            break;
        }
    };
    peer.sendTo(port, {1});
    const auto echo = peer.receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->first, Bytes{1}) << "localPort from a callback";
    peer.sendTo(port, {2});
    ASSERT_TRUE(b.waitFor([&] { return b.closes.size() == 1; }));
    {
        const std::lock_guard<std::mutex> lock(b.mutex);
        EXPECT_EQ(refusal.description, UdpEndpoint::kAlreadyBoundText);
        EXPECT_EQ(b.sent, (std::vector<long>{1}));
        EXPECT_TRUE(b.allOnWorkQueue);
        EXPECT_FALSE(b.closes[0].has_value());
    }

    // A fresh one, destroyed by its own callback on its own thread.
    LockedRecorder c;
    auto f = std::make_unique<UdpEndpoint>(&c, UdpEndpoint::kOwnWorkQueue);
    ASSERT_TRUE(f->bindToPort(0));
    ASSERT_TRUE(f->beginReceiving());
    c.onReceive = [&](UdpEndpoint&) {
        f.reset();
        const std::lock_guard<std::mutex> lock(c.mutex);
        destroyed = true;
        c.changed.notify_all();
    };
    const std::uint16_t fPort = f->localPort();
    e.reset();
    peer.sendTo(fPort, {3});
    peer.sendTo(fPort, {4});
    ASSERT_TRUE(c.waitFor([&] { return destroyed; }));
    EXPECT_TRUE(waitFor([&] { return threadsNamed("UdpEndpoint") == workersBefore; }))
        << "the work queue did not end after its endpoint was destroyed on it";
    const std::lock_guard<std::mutex> lock(c.mutex);
    EXPECT_EQ(c.received.size(), 1u) << "a callback after the endpoint was destroyed";
}

// Sends a callback on the own work queue makes leave together once it returns, the
// socket briefly out of the work queue's watch meanwhile: a burst sent to the endpoint
// itself must still be heard whole and in order, each datagram after its didSend.
TEST_F(UdpEndpointTest, ABurstSentFromACallbackOnTheOwnQueueLeavesAndIsHeardInOrder) {
    constexpr int kBurst = 100;
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    LockedRecorder b;
    bool started = false; // only the work queue touches it
    std::vector<std::size_t> sentBeforeEach;
    auto e = std::make_unique<UdpEndpoint>(&b, UdpEndpoint::kOwnWorkQueue);
    ASSERT_TRUE(e->bindToPort(0));
    ASSERT_TRUE(e->beginReceiving());
    const std::uint16_t port = e->localPort();

    b.onReceive = [&](UdpEndpoint& sock) {
        if (started) {
            const std::lock_guard<std::mutex> lock(b.mutex);
            sentBeforeEach.push_back(b.sent.size());
            b.changed.notify_all();
            return;
        }
        started = true;
        for (int i = 0; i < kBurst; ++i) {
            sock.sendData({static_cast<std::uint8_t>(i)}, kLoopback, port, kNoTimeout, i);
        }
    };
    peer.sendTo(port, {0xFF});
    ASSERT_TRUE(b.waitFor([&] { return sentBeforeEach.size() == kBurst; }))
        << "the burst was not heard whole";
    const std::lock_guard<std::mutex> lock(b.mutex);
    std::vector<long> tags;
    std::vector<Bytes> data;
    for (int i = 0; i < kBurst; ++i) {
        tags.push_back(i);
        data.push_back({static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(b.sent, tags);
    EXPECT_EQ(std::vector<Bytes>(b.received.begin() + 1, b.received.end()), data);
    for (std::size_t i = 0; i < sentBeforeEach.size(); ++i) {
        EXPECT_GT(sentBeforeEach[i], i) << "datagram " << i << " heard before its didSend";
    }
    EXPECT_TRUE(b.allOnWorkQueue);
}

// Sends again on every didSend, or on every didNotSend, on the endpoint's own work queue.
struct Resender : UdpEndpointDelegate {
    void udpSocketDidReceiveData(UdpEndpoint&, const Bytes&, const Bytes&) override { ++heard; }
    void udpSocketDidSendDataWithTag(UdpEndpoint& sock, long tag) override { again(sock, tag); }
    void udpSocketDidNotSendDataWithTag(UdpEndpoint& sock, long tag, const UdpError&) override {
        again(sock, tag);
    }
    void again(UdpEndpoint& sock, long tag) {
        ++callbacks;
        if (resend) {
            sock.sendData({1}, kLoopback, to, kNoTimeout, tag + 1);
        }
    }

    std::atomic<int> heard{0};
    std::atomic<long> callbacks{0};
    std::atomic<bool> resend{true};
    std::uint16_t to = 0; // set before the first send
};

// Runs `call` on a thread of its own and waits for it; if it has not returned within
// kWaitMs the test fails and the process ends, since whatever it hangs on would hang
// the rest of the test too.
void mustReturn(const char* what, std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    if (returned.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
}

// A callback that sends again on every didSend (or, once the endpoint has closed itself,
// on every refusal) must not shut out the rest of the work queue's work: a peer's
// datagrams are still heard, and calls from other threads still return.
TEST_F(UdpEndpointTest, ACallbackThatSendsForEverLeavesTheWorkQueueFree) {
    for (const bool closedByError : {false, true}) {
        SCOPED_TRACE(closedByError ? "refused again and again after a close by error"
                                   : "sent again and again");
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        Resender d;
        d.to = peer.port();
        auto e = std::make_unique<UdpEndpoint>(&d, UdpEndpoint::kOwnWorkQueue);
        ASSERT_TRUE(e->bindToPort(0));
        ASSERT_TRUE(e->beginReceiving());
        const std::uint16_t port = e->localPort();
        if (closedByError) {
            e->sendData(Bytes(kLongerThanIpAllows, 0), kLoopback, peer.port(), kNoTimeout, 0);
            ASSERT_TRUE(waitFor([&] { return e->isClosed(); }));
        }
        e->sendData({1}, kLoopback, peer.port(), kNoTimeout, 0);
        ASSERT_TRUE(waitFor([&] { return d.callbacks > 1000; }));
        if (!closedByError) {
            for (int i = 0; i < 3; ++i) {
                peer.sendTo(port, {2});
            }
            EXPECT_TRUE(waitFor([&] { return d.heard == 3; })) << "a peer's datagrams unheard";
            mustReturn("localPort()", [&] { EXPECT_EQ(e->localPort(), port); });
        }
        mustReturn("close()", [&] { e->close(); });
        const long atClose = d.callbacks;
        EXPECT_TRUE(staysFalse([&] { return d.callbacks > atClose; })) << "callbacks after close()";
        d.resend = false;
    }
}

// Work run on the own work queue after a send from another thread was made, that sends
// itself, sends after it: on the wire and in the didSend callbacks, whether the earlier
// send still waits to be taken up or was taken up together with the work.
TEST_F(UdpEndpointTest, SendsMadeOnTheWorkQueueQueueBehindEarlierOnes) {
    for (const bool takenTogether : {false, true}) {
        SCOPED_TRACE(takenTogether ? "taken up together" : "still waiting");
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        LockedRecorder b;
        auto e = std::make_unique<UdpEndpoint>(&b, UdpEndpoint::kOwnWorkQueue);
        ASSERT_TRUE(e->bindToPort(0));
        const auto sendA = [&] { e->sendData({'A'}, kLoopback, peer.port(), kNoTimeout, 2); };
        std::promise<void> running;
        std::promise<void> goOn;
        const std::shared_future<void> go = goOn.get_future().share();
        e->workQueue().async([&, go] {
            running.set_value();
            go.wait();
            if (!takenTogether) {
                sendA();
            }
        });
        running.get_future().wait();
        if (takenTogether) {
            e->workQueue().async(sendA); // queued ahead of B, run after B was made
        }
        // The work queue is busy: B is handed to it.
        e->sendData({'B'}, kLoopback, peer.port(), kNoTimeout, 1);
        goOn.set_value();
        std::string wire;
        for (int i = 0; i < 2; ++i) {
            const auto got = peer.receive();
            ASSERT_TRUE(got);
            wire += static_cast<char>(got->first.at(0));
        }
        EXPECT_EQ(wire, "BA");
        ASSERT_TRUE(b.waitFor([&] { return b.sent.size() == 2; }));
        const std::lock_guard<std::mutex> lock(b.mutex);
        EXPECT_EQ(b.sent, (std::vector<long>{1, 2}));
    }
}

// On the didSend of tag 1, sends tag 2 and then runs `onFirstSent`; closes the endpoint
// on any datagram heard.
struct ChainSender : UdpEndpointDelegate {
    void udpSocketDidReceiveData(UdpEndpoint& sock, const Bytes&, const Bytes&) override {
        sock.close();
    }
    void udpSocketDidSendDataWithTag(UdpEndpoint& sock, long tag) override {
        if (tag == 1) {
            sock.sendData({2}, kLoopback, to, kNoTimeout, 2);
            onFirstSent(sock);
        }
    }

    std::uint16_t to = 0;
    std::function<void(UdpEndpoint&)> onFirstSent;
};

// A send a didSend callback makes leaves before whatever reaches the work queue after
// it: work that callback queues, or a datagram that arrives meanwhile, may close the
// endpoint without losing the send.
TEST_F(UdpEndpointTest, ASendFromADidSendLeavesBeforeWhatComesAfterIt) {
    for (const bool byDatagram : {false, true}) {
        SCOPED_TRACE(byDatagram ? "closed by a datagram heard after it"
                                : "closed by work queued after it");
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        ChainSender d;
        d.to = peer.port();
        auto e = std::make_unique<UdpEndpoint>(&d, UdpEndpoint::kOwnWorkQueue);
        ASSERT_TRUE(e->bindToPort(0));
        ASSERT_TRUE(e->beginReceiving());
        const std::uint16_t port = e->localPort();
        d.onFirstSent = [&](UdpEndpoint& sock) {
            if (byDatagram) {
                peer.sendTo(port, {9});
            } else {
                sock.workQueue().async([&sock] { sock.close(); });
            }
        };
        // Made on the work queue, so that its didSend follows the burst it leaves in.
        e->workQueue().async([&] { e->sendData({1}, kLoopback, peer.port(), kNoTimeout, 1); });
        for (const std::uint8_t expected : {1, 2}) {
            const auto got = peer.receive();
            ASSERT_TRUE(got) << "datagram " << int{expected} << " lost";
            EXPECT_EQ(got->first, Bytes{expected});
        }
        EXPECT_TRUE(waitFor([&] { return e->isClosed(); }));
    }
}

// Sends made on the work queue count as queued until they leave, like any other: once
// they have, a send from the GUI thread leaves at once again, without waking it.
TEST_F(UdpEndpointTest, AfterSendsMadeOnTheWorkQueueTheNextLeavesAtOnceAgain) {
    constexpr int kBurst = 10;
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto e = endpoint(a);
    ASSERT_TRUE(e->bindToPort(0));
    e->workQueue().async([&] {
        for (int i = 0; i < kBurst; ++i) {
            e->sendData({static_cast<std::uint8_t>(i)}, kLoopback, peer.port(), kNoTimeout, i);
        }
    });
    ASSERT_TRUE(waitFor([&] { return a.sent.size() == kBurst; }));
    const std::optional<long> asleep = workQueueSleepsOnceAsleep();
    ASSERT_TRUE(asleep);
    e->sendData({kBurst}, kLoopback, peer.port(), kNoTimeout, kBurst);
    ASSERT_TRUE(waitFor([&] { return a.sent.size() == kBurst + 1; }));
    EXPECT_EQ(workQueueSleepsOnceAsleep(), asleep) << "the send was handed to the work queue";
    for (int i = 0; i <= kBurst; ++i) {
        const auto got = peer.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, Bytes{static_cast<std::uint8_t>(i)});
    }
}

// --- sending --------------------------------------------------------------------------

TEST_F(UdpEndpointTest, EmptyDataIsDroppedWithoutACallback) {
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto sender = endpoint(a);
    sender->sendData({}, kLoopback, peer.port(), kNoTimeout, 1);
    sender->sendData({5}, kLoopback, peer.port(), kNoTimeout, 2);
    ASSERT_TRUE(waitFor([&] { return !a.sent.empty(); }));
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Bytes{5});
    EXPECT_FALSE(peer.receive(kQuietMs));
    EXPECT_EQ(a.sent, (std::vector<long>{2}));
    EXPECT_TRUE(a.notSent.empty());
}

// A send that cannot go is reported with its tag, and the queue moves on to the next.
TEST_F(UdpEndpointTest, UnsendableRequestsAreReportedAndTheNextFollows) {
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto sender = endpoint(a);
    sender->setHostLookup([](const std::string&) { return HostLookup{EAI_NONAME, {}}; });

    sender->sendData({1}, "", peer.port(), kNoTimeout, 1);
    sender->sendData({2}, "unknown.test", peer.port(), kNoTimeout, 2);
    sender->sendData({3}, kLoopback, peer.port(), kNoTimeout, 3);
    ASSERT_TRUE(waitFor([&] { return a.notSent.size() == 2 && a.sent.size() == 1; }));

    EXPECT_EQ(a.notSent[0].first, 1);
    EXPECT_EQ(a.notSent[0].second.domain, UdpEndpoint::kErrorDomain);
    EXPECT_EQ(a.notSent[0].second.code, UdpEndpoint::kBadParamError);
    EXPECT_EQ(a.notSent[0].second.description, UdpEndpoint::kNilHostText);
    EXPECT_EQ(a.notSent[1].first, 2);
    EXPECT_EQ(a.notSent[1].second.domain, UdpEndpoint::kNetDbErrorDomain);
    EXPECT_EQ(a.notSent[1].second.code, EAI_NONAME);
    EXPECT_EQ(a.notSent[1].second.description, gai_strerror(EAI_NONAME));
    EXPECT_EQ(a.sent, (std::vector<long>{3}));
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Bytes{3});
}

// A send to a literal address on an idle, bound endpoint leaves on the caller's thread
// without waking the work queue; sends behind a lookup, or with a time limit, queue, and
// nothing overtakes them. The datagrams and their callbacks come out in the order the
// sends were made, and once the queue is empty again the next send leaves at once.
TEST_F(UdpEndpointTest, SendsLeaveInTheOrderMadeWhetherAtOnceOrQueued) {
    constexpr double kLongLimitSeconds = 60;
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto e = endpoint(a);
    ASSERT_TRUE(e->bindToPort(0));
    HeldLookup lookup;
    e->setHostLookup(lookup.function());
    const auto expectNext = [&](std::uint8_t byte) {
        const auto got = peer.receive();
        ASSERT_TRUE(got) << "datagram " << int(byte);
        EXPECT_EQ(got->first, Bytes{byte});
    };

    const std::optional<long> before = workQueueSleepsOnceAsleep();
    ASSERT_TRUE(before);
    e->sendData({1}, kLoopback, peer.port(), kNoTimeout, 1);
    e->sendData({2}, kLoopback, peer.port(), kNoTimeout, 2);
    expectNext(1);
    expectNext(2);
    EXPECT_EQ(workQueueSleepsOnceAsleep(), before) << "the work queue was woken";

    e->sendData({3}, "held.test", peer.port(), kNoTimeout, 3);
    e->sendData({4}, kLoopback, peer.port(), kNoTimeout, 4);
    e->sendData({5}, kLoopback, peer.port(), kLongLimitSeconds, 5);
    e->sendData({6}, kLoopback, peer.port(), kNoTimeout, 6);
    ASSERT_TRUE(lookup.waitUntilAsked());
    EXPECT_FALSE(peer.receive(kQuietMs)) << "a send overtook the one waiting for its lookup";
    lookup.release();
    for (std::uint8_t i = 3; i <= 6; ++i) {
        expectNext(i);
    }
    ASSERT_TRUE(waitFor([&] { return a.sent.size() == 6; }));

    const std::optional<long> idle = workQueueSleepsOnceAsleep();
    e->sendData({7}, kLoopback, peer.port(), kNoTimeout, 7);
    expectNext(7);
    EXPECT_EQ(workQueueSleepsOnceAsleep(), idle) << "idle again, yet the work queue was woken";
    ASSERT_TRUE(waitFor([&] { return a.sent.size() == 7; }));
    EXPECT_EQ(a.sent, (std::vector<long>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(a.sentOnMainQueue);
    EXPECT_TRUE(a.notSent.empty());
}

// Two threads sending through one endpoint, some sends leaving at once on their own
// thread and some through the work queue: the didSend callbacks come in the order in
// which the datagrams went out. Rounds small enough for the peer's receive buffer.
TEST_F(UdpEndpointTest, SendsFromTwoThreadsReportInTheOrderTheyLeft) {
    constexpr std::uint32_t kRounds = 40;
    constexpr std::uint32_t kSendsPerThread = 50;
    constexpr std::uint32_t kThreadStride = 1000000;
    constexpr std::uint32_t kRoundStride = 1000;
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto e = endpoint(a);
    ASSERT_TRUE(e->bindToPort(0));
    std::vector<long> arrived;
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        std::vector<std::thread> senders;
        for (std::uint32_t t = 0; t < 2; ++t) {
            senders.emplace_back([&, t] {
                for (std::uint32_t i = 0; i < kSendsPerThread; ++i) {
                    const std::uint32_t tag = t * kThreadStride + round * kRoundStride + i;
                    Bytes data(sizeof tag);
                    std::memcpy(data.data(), &tag, sizeof tag);
                    e->sendData(std::move(data), kLoopback, peer.port(), kNoTimeout, tag);
                }
            });
        }
        for (std::thread& s : senders) {
            s.join();
        }
        for (std::uint32_t n = 0; n < 2 * kSendsPerThread; ++n) {
            const auto d = peer.receive();
            ASSERT_TRUE(d) << "round " << round << ": datagram " << n << " lost";
            std::uint32_t tag = 0;
            ASSERT_EQ(d->first.size(), sizeof tag);
            std::memcpy(&tag, d->first.data(), sizeof tag);
            arrived.push_back(tag);
        }
    }
    ASSERT_TRUE(waitFor([&] { return a.sent.size() == arrived.size(); }));
    EXPECT_EQ(a.sent, arrived);
    EXPECT_TRUE(a.notSent.empty());
}

// A datagram the system refuses on the caller's thread closes the endpoint just as one
// refused on the work queue: the same error, through the work queue, and sends made
// after the close refused in the open. A datagram longer than IP allows needs no
// network; a broadcast with SO_BROADCAST off runs only inside the test namespace.
TEST_F(UdpEndpointTest, ASendRefusedOnTheCallersThreadClosesTheEndpoint) {
    const struct {
        const char* what;
        std::size_t size;
        const char* host;
        int code;
        bool broadcast;
    } cases[] = {
        {"longer than IP allows", kLongerThanIpAllows, kLoopback, EMSGSIZE, false},
        {"broadcast without permission", 1, "255.255.255.255", EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.broadcast && !inTestNamespace()) {
            continue; // broadcasts only inside scripts/netns
        }
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        Recorder a;
        auto e = listener(a);
        if (c.broadcast) {
            ASSERT_TRUE(e->enableBroadcast(false));
        }
        ASSERT_TRUE(workQueueSleepsOnceAsleep()) << "a send made now would not leave at once";

        e->sendData(Bytes(c.size, 1), c.host, c.broadcast ? e->localPort() : peer.port(),
                    kNoTimeout, 1);
        ASSERT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
        ASSERT_TRUE(a.closes[0].has_value());
        EXPECT_EQ(a.closes[0]->domain, UdpEndpoint::kPosixErrorDomain);
        EXPECT_EQ(a.closes[0]->code, c.code);
        EXPECT_EQ(a.closes[0]->description, std::strerror(c.code));
        EXPECT_EQ(a.closes[0]->failureReason, UdpEndpoint::kSendFailedText);
        EXPECT_TRUE(e->isClosed());

        e->sendData({3}, kLoopback, peer.port(), kNoTimeout, 3);
        ASSERT_TRUE(waitFor([&] { return !a.notSent.empty(); }));
        EXPECT_EQ(a.notSent.size(), 1u);
        EXPECT_EQ(a.notSent[0].first, 3);
        EXPECT_EQ(a.notSent[0].second.description, UdpEndpoint::kUseAfterCloseText);
        EXPECT_TRUE(a.sent.empty());
        EXPECT_FALSE(peer.receive(kQuietMs));
    }
}

// The real resolver, for a name that never resolves. The test namespace has no name
// server that answers, so the lookup ends in a time-out, kept short here.
TEST_F(UdpEndpointTest, SystemResolverFailureUsesTheResolverDomain) {
    REQUIRE_TEST_NAMESPACE();
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto sender = endpoint(a);
    sender->sendData({1}, "no-such-host.invalid", peer.port(), kNoTimeout, 1);
    sender->sendData({2}, kLoopback, peer.port(), kNoTimeout, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.sent.size() == 1; }, 3 * kWaitMs));
    ASSERT_EQ(a.notSent.size(), 1u);
    EXPECT_EQ(a.notSent[0].first, 1);
    const UdpError& error = a.notSent[0].second;
    EXPECT_EQ(error.domain, UdpEndpoint::kNetDbErrorDomain);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(error.description, gai_strerror(static_cast<int>(error.code)));
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Bytes{2});
}

// Names are looked up off the work queue; of the addresses found, IPv4 goes first, and
// an IPv6-only name goes out over the IPv6 socket.
TEST_F(UdpEndpointTest, NamesResolveAndPreferIPv4) {
    auto address = [](const char* text) {
        sockaddr_storage s{};
        if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
            s.ss_family = AF_INET;
        } else {
            inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr);
            s.ss_family = AF_INET6;
        }
        return s;
    };
    Recorder a, b;
    auto sender = endpoint(a);
    sender->setHostLookup([&](const std::string& host) {
        if (host == "both.test") {
            return HostLookup{0, {address("::1"), address("127.0.0.1")}};
        }
        return HostLookup{0, {address("::1")}};
    });
    auto receiver = listener(b);
    sender->sendData({4}, "both.test", receiver->localPort(), kNoTimeout, 4);
    ASSERT_TRUE(waitFor([&] { return b.received.size() == 1; }));
    EXPECT_EQ(b.received[0].data, Bytes{4});

    PlainSocket peer6(AF_INET6);
    if (!peer6.bind()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    sender->sendData({6}, "six.test", peer6.port(), kNoTimeout, 6);
    const auto got = peer6.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Bytes{6});
    EXPECT_TRUE(waitFor([&] { return a.sent == std::vector<long>{4, 6}; }));
}

// The time limit runs from the moment a request reaches the head of the queue: a host
// whose lookup never finishes is given up with code 3, and the requests behind it go.
// The lookup is held back by the test, so nothing depends on a name server's timing.
TEST_F(UdpEndpointTest, SendTimeLimitAbandonsTheRequestAndTheNextFollows) {
    constexpr double kLimitSeconds = 0.05;
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto sender = endpoint(a);
    HeldLookup lookup;
    sender->setHostLookup(lookup.function());

    sender->sendData({1}, "slow.test", peer.port(), kLimitSeconds, 1);
    sender->sendData({2}, kLoopback, peer.port(), kNoTimeout, 2);
    ASSERT_TRUE(waitFor([&] { return a.notSent.size() == 1 && a.sent.size() == 1; }));
    EXPECT_EQ(a.notSent[0].first, 1);
    EXPECT_EQ(a.notSent[0].second.domain, UdpEndpoint::kErrorDomain);
    EXPECT_EQ(a.notSent[0].second.code, UdpEndpoint::kSendTimeoutError);
    EXPECT_EQ(a.notSent[0].second.description, UdpEndpoint::kSendTimeoutText);
    EXPECT_EQ(a.sent, (std::vector<long>{2}));
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Bytes{2});

    // The late answer finds no request: the abandoned datagram never leaves.
    lookup.release();
    EXPECT_FALSE(peer.receive(kQuietMs));
    EXPECT_TRUE(staysFalse([&] { return a.callbacks() > 2; }));
}

// A send the system refuses closes the whole endpoint with the POSIX error: the sends
// queued behind it go without a word, nothing more is received, and sends made after
// the close are refused in the open (the app cannot know it closed). A datagram longer
// than IP allows is a refusal that needs no network; its held lookup lets the next
// send queue up behind it.
TEST_F(UdpEndpointTest, RefusedSendClosesTheEndpoint) {
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto e = listener(a);
    const std::uint16_t port = e->localPort();
    HeldLookup lookup;
    e->setHostLookup(lookup.function());

    e->sendData(Bytes(kLongerThanIpAllows), "held.test", peer.port(), kNoTimeout, 1);
    e->sendData({2}, kLoopback, peer.port(), kNoTimeout, 2);
    lookup.release();
    ASSERT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
    ASSERT_TRUE(a.closes[0].has_value());
    EXPECT_EQ(a.closes[0]->domain, UdpEndpoint::kPosixErrorDomain);
    EXPECT_EQ(a.closes[0]->code, EMSGSIZE);
    EXPECT_EQ(a.closes[0]->description, std::strerror(EMSGSIZE));
    EXPECT_EQ(a.closes[0]->failureReason, UdpEndpoint::kSendFailedText);
    EXPECT_TRUE(e->isClosed());

    peer.sendTo(port, {3});
    e->sendData({4}, kLoopback, peer.port(), kNoTimeout, 4);
    ASSERT_TRUE(waitFor([&] { return !a.notSent.empty(); }));
    EXPECT_EQ(a.notSent.size(), 1u);
    EXPECT_EQ(a.notSent[0].first, 4);
    EXPECT_EQ(a.notSent[0].second.code, UdpEndpoint::kBadConfigError);
    EXPECT_EQ(a.notSent[0].second.description, UdpEndpoint::kUseAfterCloseText);
    EXPECT_TRUE(a.sent.empty()) << "the queued send was dropped";
    EXPECT_TRUE(a.received.empty());
    EXPECT_FALSE(peer.receive(kQuietMs));
}

// --- broadcasts (test namespace only) ------------------------------------------------

TEST_F(UdpEndpointTest, BroadcastWithPermissionArrives) {
    REQUIRE_TEST_NAMESPACE();
    Recorder a, b;
    auto receiver = listener(b);
    auto sender = endpoint(a);
    ASSERT_TRUE(sender->enableBroadcast(true));
    sender->sendData(bytesOf("probe"), "255.255.255.255", receiver->localPort(), kNoTimeout, 1);
    // The namespace's veth pair may hand a broadcast to local sockets twice.
    ASSERT_TRUE(waitFor([&] { return !b.received.empty(); }));
    EXPECT_EQ(b.received[0].data, bytesOf("probe"));
    EXPECT_EQ(a.sent, (std::vector<long>{1}));
    EXPECT_TRUE(a.closes.empty());
}

TEST_F(UdpEndpointTest, BroadcastWithoutPermissionClosesTheEndpoint) {
    REQUIRE_TEST_NAMESPACE();
    Recorder a;
    auto e = listener(a);
    const std::uint16_t port = e->localPort();
    ASSERT_TRUE(e->enableBroadcast(false));
    e->sendData(bytesOf("probe"), "255.255.255.255", port, kNoTimeout, 1);
    ASSERT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
    ASSERT_TRUE(a.closes[0].has_value());
    EXPECT_EQ(a.closes[0]->domain, UdpEndpoint::kPosixErrorDomain);
    EXPECT_EQ(a.closes[0]->code, EACCES);
    EXPECT_EQ(a.closes[0]->description, std::strerror(EACCES));
    EXPECT_EQ(a.closes[0]->failureReason, UdpEndpoint::kSendFailedText);
    EXPECT_TRUE(a.sent.empty());

    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    peer.sendTo(port, {1});
    EXPECT_TRUE(staysFalse([&] { return !a.received.empty(); }));
}

// --- close and destruction -------------------------------------------------------------

// Callbacks already on their way when the app acts. The delegate queue is held, so the
// datagrams have been read and their callbacks queued before the act.
TEST_F(UdpEndpointTest, WhatStopsQueuedCallbacks) {
    enum class Act { ClearDelegate, Close, Destroy };
    const struct {
        const char* what;
        Act act;
        std::size_t closesDelivered;
    } cases[] = {
        {"delegate cleared", Act::ClearDelegate, 0},
        {"closed: only its own didClose", Act::Close, 1},
        {"destroyed", Act::Destroy, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldQueue held;
        Recorder delegate;
        auto e = UdpEndpoint::initWithDelegate(&delegate, &held);
        ASSERT_TRUE(e->bindToPort(0));
        ASSERT_TRUE(e->beginReceiving());
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        peer.sendTo(e->localPort(), {1});
        ASSERT_TRUE(held.waitForWork());

        switch (c.act) {
        case Act::ClearDelegate:
            e->setDelegate(nullptr);
            break;
        case Act::Close:
            e->close();
            break;
        case Act::Destroy:
            e.reset();
            break;
        }
        held.runAll();
        EXPECT_TRUE(delegate.received.empty());
        ASSERT_EQ(delegate.closes.size(), c.closesDelivered);
        if (c.closesDelivered > 0) {
            EXPECT_FALSE(delegate.closes[0].has_value()) << "close() reports no error";
        }
    }
}

TEST_F(UdpEndpointTest, CloseStopsReceivingAndIsFinal) {
    Recorder a;
    auto e = listener(a);
    const std::uint16_t port = e->localPort();
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    peer.sendTo(port, {1});
    ASSERT_TRUE(waitFor([&] { return a.received.size() == 1; }));

    e->close();
    EXPECT_TRUE(e->isClosed());
    ASSERT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
    EXPECT_FALSE(a.closes[0].has_value());

    peer.sendTo(port, {2});
    e->sendData({3}, kLoopback, peer.port(), kNoTimeout, 3);
    e->close();
    EXPECT_TRUE(staysFalse([&] { return a.callbacks() > 2; }))
        << "nothing after close() but its didClose";
    EXPECT_FALSE(peer.receive(kQuietMs));
    UdpError error;
    EXPECT_FALSE(e->beginReceiving(&error));
    EXPECT_EQ(error.description, UdpEndpoint::kUseAfterCloseText);
}

// close() from the GUI thread while another thread sends as fast as it can, each send
// leaving on that thread: once close() has returned no datagram leaves any more, and
// the ones that left did so in the order made.
TEST_F(UdpEndpointTest, CloseWhileAnotherThreadSendsStopsTheSends) {
    constexpr int kSendsBeforeClose = 200;
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    Recorder a;
    auto e = endpoint(a);
    ASSERT_TRUE(e->bindToPort(0));
    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            Bytes data(sizeof i);
            std::memcpy(data.data(), &i, sizeof i);
            e->sendData(std::move(data), kLoopback, peer.port(), kNoTimeout, i);
            made.fetch_add(1);
        }
    });
    const bool busy = QTest::qWaitFor([&] { return made.load() >= kSendsBeforeClose; }, kWaitMs);
    e->close();
    // Whatever left before close() returned is in the peer's buffer already: a datagram
    // on loopback is delivered within its sendto.
    std::vector<std::uint32_t> got;
    while (const auto d = peer.receive(0)) {
        std::uint32_t n = 0;
        ASSERT_EQ(d->first.size(), sizeof n);
        std::memcpy(&n, d->first.data(), sizeof n);
        got.push_back(n);
    }
    EXPECT_FALSE(peer.receive(kQuietMs)) << "a datagram left after close() returned";
    stop.store(true);
    sender.join();
    ASSERT_TRUE(busy);
    EXPECT_TRUE(e->isClosed());
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
}

// close() from another thread while a peer floods the port and the GUI thread reads
// it: after close() returns no datagram is delivered, the close is reported without an
// error, and the socket is closed once the GUI thread has let go of it.
TEST_F(UdpEndpointTest, CloseFromAnotherThreadWhileDatagramsArrive) {
    Recorder b;
    auto receiver = listener(b);
    const std::uint16_t port = receiver->localPort();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        PlainSocket peer;
        ASSERT_TRUE(peer.bind());
        while (!stop.load()) {
            peer.sendTo(port, {1});
        }
    });
    ASSERT_TRUE(waitFor([&] { return b.received.size() >= 100; }));
    std::atomic<bool> closeReturned{false};
    // Set on the GUI thread once it knows close() has returned: a callback that began
    // just before that may still be running on it until then.
    bool closeSeen = false;
    bool deliveredAfterClose = false;
    b.onReceive = [&](UdpEndpoint&) { deliveredAfterClose = deliveredAfterClose || closeSeen; };
    std::thread closer([&] {
        receiver->close();
        closeReturned.store(true);
    });
    const bool closed = waitFor([&] { return closeReturned.load() && b.closes.size() == 1; });
    closer.join();
    closeSeen = true;
    EXPECT_TRUE(staysFalse([&] { return deliveredAfterClose; }));
    stop.store(true);
    flood.join();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(b.closes[0].has_value());
    EXPECT_TRUE(waitFor([&] { return portIsFree(port); }));
}

// close() from another thread while the GUI thread is busy elsewhere: the port is free
// when close() returns, not only once the GUI thread has let go of the socket's watch.
TEST_F(UdpEndpointTest, CloseFromAnotherThreadFreesThePortAtOnce) {
    Recorder a;
    auto e = listener(a);
    const std::uint16_t port = e->localPort();
    std::thread closer([&] { e->close(); });
    closer.join();
    EXPECT_TRUE(portIsFree(port));
    EXPECT_TRUE(waitFor([&] { return a.closes.size() == 1; }));
}

// A handler that destroys its endpoint while more callbacks of the same burst are
// queued: the rest are dropped, nothing touches the dead endpoint.
TEST_F(UdpEndpointTest, DestroyingTheEndpointFromItsOwnCallbackIsSafe) {
    Recorder a;
    auto e = listener(a);
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    a.onReceive = [&](UdpEndpoint& sock) {
        EXPECT_EQ(&sock, e.get());
        e.reset();
    };
    for (std::uint8_t i = 0; i < 5; ++i) {
        peer.sendTo(e->localPort(), {i});
    }
    ASSERT_TRUE(waitFor([&] { return e == nullptr; }));
    EXPECT_TRUE(staysFalse([&] { return a.received.size() > 1; }));
}

// The work queue and the lookup thread are named, and neither outlives the endpoint.
TEST_F(UdpEndpointTest, ItsThreadsEndWithIt) {
    const int workersBefore = threadsNamed("UdpEndpoint");
    const int lookupsBefore = threadsNamed(kLookupThreadName);
    {
        Recorder a;
        auto e = endpoint(a);
        e->setHostLookup([](const std::string&) { return HostLookup{EAI_NONAME, {}}; });
        e->sendData({1}, "name.test", 9, kNoTimeout, 1);
        ASSERT_TRUE(waitFor([&] { return a.notSent.size() == 1; }));
        EXPECT_EQ(threadsNamed("UdpEndpoint"), workersBefore + 1);
        EXPECT_EQ(threadsNamed(kLookupThreadName), lookupsBefore + 1);
    }
    EXPECT_EQ(threadsNamed("UdpEndpoint"), workersBefore);
    EXPECT_EQ(threadsNamed(kLookupThreadName), lookupsBefore);
}

// A name server that does not answer must not hold up the GUI thread: destroying the
// endpoint returns at once, and the abandoned lookup's thread ends by itself once the
// lookup returns, with nothing delivered.
TEST_F(UdpEndpointTest, DestroyingTheEndpointDoesNotWaitForAHostLookup) {
    const int lookupsBefore = threadsNamed(kLookupThreadName);
    HeldLookup lookup(kSlowLookup);
    Recorder a;
    auto e = endpoint(a);
    e->setHostLookup(lookup.function());
    e->sendData({1}, "slow.test", 9, kNoTimeout, 1);
    ASSERT_TRUE(lookup.waitUntilAsked());

    const auto start = std::chrono::steady_clock::now();
    e.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);

    lookup.release();
    EXPECT_TRUE(waitFor([&] { return threadsNamed(kLookupThreadName) == lookupsBefore; }));
    EXPECT_TRUE(staysFalse([&] { return a.callbacks() > 0; }));
}

// One name that hangs does not hold up the lookups of other names: once the time limit
// gives the hung send up, the send behind it, to another name, goes at once.
TEST_F(UdpEndpointTest, AHungLookupDoesNotHoldUpOtherNames) {
    constexpr double kLimitSeconds = 0.05;
    const int lookupsBefore = threadsNamed(kLookupThreadName);
    PlainSocket peer;
    ASSERT_TRUE(peer.bind());
    HeldLookup held(kSlowLookup);
    Recorder a;
    auto sender = endpoint(a);
    sender->setHostLookup([slow = held.function()](const std::string& host) {
        return host == "slow.test" ? slow(host) : loopbackAnswer();
    });

    sender->sendData({1}, "slow.test", peer.port(), kLimitSeconds, 1);
    sender->sendData({2}, "fast.test", peer.port(), kNoTimeout, 2);
    const auto got = peer.receive(static_cast<int>(kPrompt.count()));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Bytes{2});
    ASSERT_TRUE(waitFor([&] { return a.notSent.size() == 1 && a.sent.size() == 1; }));
    EXPECT_EQ(a.notSent[0].first, 1);
    EXPECT_EQ(a.notSent[0].second.code, UdpEndpoint::kSendTimeoutError);

    held.release();
    sender.reset();
    EXPECT_TRUE(waitFor([&] { return threadsNamed(kLookupThreadName) == lookupsBefore; }));
}

} // namespace
