// ampryx-udp-bench: how many datagrams a second UdpEndpoint carries next to a plain
// sendto/recvfrom loop and next to Qt's UDP socket, with its callbacks on the main queue
// (as the app has them) and on its own work queue, what each costs in CPU time per
// datagram, and what an idle endpoint costs.
//
// Every variant moves the same number of 64-byte datagrams from one socket to another
// (or, for one endpoint with its own queue, to itself) on 127.0.0.1 (ports picked by the
// system), with the same fixed window in flight: a
// new datagram leaves only when one has arrived, so no receive buffer overflows and
// every run is loss-free. A run that stalls (a datagram lost after all) is reported and
// left out. The figure per variant is the median of several runs, taken in turns.
#include "phone/platform/dispatch_queue.h"
#include "phone/transport/udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPayloadSize = 64;
// Short runs in many turns: the machine's slow spells last seconds, and runs this short,
// taken in turns, let a spell fall on every variant alike.
constexpr int kDefaultCount = 50000;
// In flight at once: enough to keep every thread of the endpoint busy, small enough
// that the receiving socket's default buffer holds them all.
constexpr int kDefaultWindow = 64;
constexpr int kDefaultRuns = 21;
constexpr double kDefaultIdleSeconds = 2.0;
// No datagram for this long means one was lost: the run is abandoned.
constexpr int kStallMs = 2000;
constexpr int kSettleMs = 100;
constexpr const char* kLoopback = "127.0.0.1";
constexpr double kNoTimeout = -1;

constexpr double kTargetVersusRaw = 0.7;
constexpr double kTargetVersusQt = 1.0;
// CPU time per datagram with the callbacks on the main queue, as the app has them,
// against QUdpSocket's: at most this.
constexpr double kTargetCpuVersusQt = 1.5;

struct Options {
    int count = kDefaultCount;
    int window = kDefaultWindow;
    int runs = kDefaultRuns;
    double idleSeconds = kDefaultIdleSeconds;
    // Empty: all; otherwise only the variant of that name ("raw", "qt", "endpoint", "own",
    // "own2"), for profiling one at a time.
    std::string only;
    // Every thread on the core the bench starts on. On a virtual machine the cores run
    // at different speeds from moment to moment; a work queue the scheduler puts on the
    // other core than the GUI thread would measure that core instead of the endpoint.
    bool oneCore = true;
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// --- plain POSIX sockets, one thread -----------------------------------------------------

int loopbackSocket(sockaddr_in& bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        std::perror("socket");
        std::exit(1);
    }
    return fd;
}

std::optional<double> runRaw(const Options& o) {
    sockaddr_in to{};
    sockaddr_in from{};
    const int a = loopbackSocket(from);
    const int b = loopbackSocket(to);
    timeval stall{kStallMs / 1000, (kStallMs % 1000) * 1000};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
    std::vector<std::uint8_t> payload(kPayloadSize, 0x5A);
    std::vector<std::uint8_t> buffer(UdpEndpoint::kMaxReceiveSizeIPv4);

    auto send = [&] {
        return ::sendto(a, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(payload.size());
    };
    const auto start = Clock::now();
    int sent = 0;
    int received = 0;
    bool ok = true;
    for (; sent < std::min(o.window, o.count) && ok; ++sent) {
        ok = send();
    }
    while (ok && received < o.count) {
        sockaddr_storage sender{};
        socklen_t length = sizeof sender;
        if (::recvfrom(b, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                       &length) < 0) {
            ok = false;
            break;
        }
        ++received;
        if (sent < o.count) {
            ok = send();
            ++sent;
        }
    }
    const double elapsed = seconds(start);
    ::close(a);
    ::close(b);
    if (!ok) {
        return std::nullopt;
    }
    return o.count / elapsed;
}

// Stops `loop` when no datagram arrived for kStallMs; says whether it did.
class StallGuard {
public:
    StallGuard(QEventLoop& loop, const int& progress) : progress_(progress) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, &loop] {
            if (progress_ == last_) {
                stalled_ = true;
                loop.quit();
            }
            last_ = progress_;
        });
        timer_.start(kStallMs);
    }
    bool stalled() const { return stalled_; }

private:
    const int& progress_;
    int last_ = -1;
    bool stalled_ = false;
    QTimer timer_;
};

// --- UdpEndpoint: callbacks on the main queue, as the app has them -------------------
// The main queue watches the receiver's socket, so the GUI thread reads it and runs the
// callback that sends the next datagram; the work queues stay asleep.

class EndpointRun : public UdpEndpointDelegate {
public:
    explicit EndpointRun(const Options& o) : o_(o), payload_(kPayloadSize, 0x5A) {}

    std::optional<double> run() {
        UdpEndpoint sender(this, &DispatchQueue::mainQueue());
        UdpEndpoint receiver(this, &DispatchQueue::mainQueue());
        if (!sender.bindToPort(0) || !receiver.bindToPort(0) || !receiver.beginReceiving()) {
            return std::nullopt;
        }
        sender_ = &sender;
        port_ = receiver.localPort();
        QEventLoop loop;
        loop_ = &loop;
        StallGuard guard(loop, received_);

        const auto start = Clock::now();
        for (; sent_ < std::min(o_.window, o_.count); ++sent_) {
            send();
        }
        loop.exec();
        const double elapsed = seconds(start);
        if (guard.stalled() || received_ != o_.count) {
            return std::nullopt;
        }
        return o_.count / elapsed;
    }

    void udpSocketDidReceiveData(UdpEndpoint&, const std::vector<std::uint8_t>&,
                                 const std::vector<std::uint8_t>&) override {
        ++received_;
        if (sent_ < o_.count) {
            send();
            ++sent_;
        }
        if (received_ == o_.count) {
            loop_->quit();
        }
    }

private:
    void send() { sender_->sendData(payload_, kLoopback, port_, kNoTimeout, sent_); }

    const Options& o_;
    std::vector<std::uint8_t> payload_;
    UdpEndpoint* sender_ = nullptr;
    std::uint16_t port_ = 0;
    QEventLoop* loop_ = nullptr;
    int sent_ = 0;
    int received_ = 0;
};

// --- UdpEndpoint: callbacks on the endpoint's own work queue ---------------------------
// Both ends on one work queue, as QUdpSocket has both on one thread: the endpoint sends
// to its own port, and its receive callback, on its work queue, sends the next datagram.
// The GUI thread only starts the window and waits.
//
// With `twoEndpoints`, a sender and a receiver each with its own work queue: the
// receiver's callback sends the next datagram through the sender, whose didSend
// callbacks run on its own thread, so every burst crosses between two threads (for
// information: what that hand-over costs on this machine).

class OwnQueueRun : public UdpEndpointDelegate {
public:
    OwnQueueRun(const Options& o, bool twoEndpoints)
        : o_(o), twoEndpoints_(twoEndpoints), payload_(kPayloadSize, 0x5A) {}

    std::optional<double> run() {
        UdpEndpoint receiver(this, UdpEndpoint::kOwnWorkQueue);
        std::optional<UdpEndpoint> sender;
        if (twoEndpoints_) {
            sender.emplace(this, UdpEndpoint::kOwnWorkQueue);
        }
        sender_ = sender ? &*sender : &receiver;
        const int window = std::min(o_.window, o_.count);
        // Set before the receiver's work queue first reads it: the waiting call orders
        // the two threads.
        sent_ = window;
        if ((sender && !sender->bindToPort(0)) || !receiver.bindToPort(0) ||
            !receiver.beginReceiving()) {
            return std::nullopt;
        }
        port_ = receiver.localPort();

        const auto start = Clock::now();
        for (int i = 0; i < window; ++i) {
            send(i);
        }
        bool stalled = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            int last = -1;
            while (received_ < o_.count) {
                if (done_.wait_for(lock, std::chrono::milliseconds(kStallMs),
                                   [&] { return received_ == o_.count; })) {
                    break;
                }
                if (received_ == last) {
                    stalled = true;
                    break;
                }
                last = received_;
            }
        }
        const double elapsed = seconds(start);
        // Closed before `this` goes: no callback of theirs runs after this.
        receiver.close();
        if (sender) {
            sender->close();
        }
        if (stalled) {
            return std::nullopt;
        }
        return o_.count / elapsed;
    }

    void udpSocketDidReceiveData(UdpEndpoint&, const std::vector<std::uint8_t>&,
                                 const std::vector<std::uint8_t>&) override {
        // Only the receiver's work queue gets here, so the counters need no lock but for
        // the waiting GUI thread.
        if (sent_ < o_.count) {
            send(sent_++);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (++received_ == o_.count) {
            done_.notify_one();
        }
    }

private:
    void send(int tag) { sender_->sendData(payload_, kLoopback, port_, kNoTimeout, tag); }

    const Options& o_;
    const bool twoEndpoints_;
    std::vector<std::uint8_t> payload_;
    UdpEndpoint* sender_ = nullptr;
    std::uint16_t port_ = 0;
    int sent_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    int received_ = 0;
};

// --- QUdpSocket: both ends on the main thread's event loop --------------------------------

std::optional<double> runQt(const Options& o) {
    QUdpSocket a;
    QUdpSocket b;
    a.setProxy(QNetworkProxy::NoProxy);
    b.setProxy(QNetworkProxy::NoProxy);
    if (!a.bind(QHostAddress(QHostAddress::LocalHost), 0) ||
        !b.bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        return std::nullopt;
    }
    const QHostAddress to(QHostAddress::LocalHost);
    const quint16 port = b.localPort();
    const QByteArray payload(static_cast<qsizetype>(kPayloadSize), char(0x5A));
    QByteArray buffer(static_cast<qsizetype>(UdpEndpoint::kMaxReceiveSizeIPv4), Qt::Uninitialized);
    int sent = 0;
    int received = 0;
    QEventLoop loop;
    StallGuard guard(loop, received);
    QObject::connect(&b, &QUdpSocket::readyRead, &b, [&] {
        while (b.hasPendingDatagrams()) {
            if (b.readDatagram(buffer.data(), buffer.size()) < 0) {
                break;
            }
            ++received;
            if (sent < o.count) {
                a.writeDatagram(payload, to, port);
                ++sent;
            }
            if (received == o.count) {
                loop.quit();
                return;
            }
        }
    });
    const auto start = Clock::now();
    for (; sent < std::min(o.window, o.count); ++sent) {
        a.writeDatagram(payload, to, port);
    }
    loop.exec();
    const double elapsed = seconds(start);
    if (guard.stalled() || received != o.count) {
        return std::nullopt;
    }
    return o.count / elapsed;
}

// --- idle cost ------------------------------------------------------------------------------

struct ThreadCost {
    double cpuSeconds = 0;
    long wakeUps = 0; // voluntary context switches: each is one return from epoll_wait
};

// The endpoint's work-queue thread, found by its name.
std::optional<QString> workerTask() {
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "UdpEndpoint") {
            return task;
        }
    }
    return std::nullopt;
}

ThreadCost threadCost(const QString& task) {
    ThreadCost cost;
    QFile schedstat("/proc/self/task/" + task + "/schedstat");
    if (schedstat.open(QIODevice::ReadOnly)) {
        // Nanoseconds on the CPU, first field.
        cost.cpuSeconds = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    QFile status("/proc/self/task/" + task + "/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                cost.wakeUps = line.mid(line.indexOf(':') + 1).trimmed().toLong();
            }
        }
    }
    return cost;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

void measureIdle(const Options& o) {
    UdpEndpointDelegate nobody;
    UdpEndpoint idle(&nobody, &DispatchQueue::mainQueue());
    if (!idle.bindToPort(0) || !idle.beginReceiving()) {
        std::printf("idle endpoint: could not bind\n");
        return;
    }
    // Lets the work queue finish the call it just answered and go to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const std::optional<QString> task = workerTask();
    if (!task) {
        std::printf("idle endpoint: work-queue thread not found\n");
        return;
    }
    const ThreadCost before = threadCost(*task);
    const double processBefore = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
    const ThreadCost after = threadCost(*task);
    const double processAfter = processCpuSeconds();
    std::printf("\nIdle endpoint (bound, receiving, nothing arriving) for %.1f s:\n",
                o.idleSeconds);
    std::printf("  work-queue thread CPU time   %10.0f us\n",
                (after.cpuSeconds - before.cpuSeconds) * 1e6);
    std::printf("  work-queue thread wake-ups   %10ld\n", after.wakeUps - before.wakeUps);
    std::printf("  whole process CPU time       %10.0f us\n", (processAfter - processBefore) * 1e6);
}

// --- report ---------------------------------------------------------------------------------

struct Series {
    const char* name;
    const char* key;
    std::function<std::optional<double>()> run;
    std::vector<double> rates;
    std::vector<double> cpuPerDatagram; // microseconds of process CPU time
    int failures = 0;

    static double median(const std::vector<double>& values) {
        if (values.empty()) {
            return NAN;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t mid = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    }
};

// `atMost`: the target is a ceiling (a cost), otherwise a floor (a rate).
void printRatio(const char* what, double value, double target, bool atMost = false) {
    const bool met = atMost ? value <= target : value >= target;
    std::printf("  %-40s %6.2f   (target %s %.2f)  %s\n", what, value, atMost ? "<=" : ">=", target,
                std::isnan(value) ? "n/a"
                : met             ? "met"
                                  : "MISSED");
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--count") {
            o.count = std::max(1, std::atoi(value));
        } else if (key == "--window") {
            o.window = std::max(1, std::atoi(value));
        } else if (key == "--runs") {
            o.runs = std::max(1, std::atoi(value));
        } else if (key == "--only") {
            o.only = value;
        } else if (key == "--idle-seconds") {
            o.idleSeconds = std::max(0.0, std::atof(value));
        } else if (key == "--cores" &&
                   (std::string(value) == "one" || std::string(value) == "any")) {
            o.oneCore = std::string(value) == "one";
        } else {
            std::fprintf(stderr,
                         "usage: %s [--count N] [--window N] [--runs N] [--idle-seconds S]\n"
                         "          [--only raw|qt|endpoint|own|own2] [--cores one|any]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return o;
}

// Keeps this thread, and every thread it starts from now on, on the core it runs on;
// that core's number, or nothing when the system refused.
std::optional<int> stayOnThisCore() {
    const int core = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (core < 0) {
        return std::nullopt;
    }
    CPU_SET(core, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        return std::nullopt;
    }
    return core;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // Before Qt starts any thread of its own.
    std::optional<int> core;
    if (o.oneCore) {
        core = stayOnThisCore();
        if (!core) {
            std::perror("ampryx-udp-bench: cannot keep to one core");
        }
    }
    QCoreApplication app(argc, argv);

    std::printf("ampryx-udp-bench: %d datagrams of %zu bytes over 127.0.0.1, %d in flight, "
                "median of %d runs, %s\n\n",
                o.count, kPayloadSize, o.window, o.runs,
                core ? ("all threads on core " + std::to_string(*core)).c_str()
                     : "threads on any core");

    std::vector<Series> series = {
        {"raw sendto/recvfrom", "raw", [&] { return runRaw(o); }, {}, {}, 0},
        {"QUdpSocket", "qt", [&] { return runQt(o); }, {}, {}, 0},
        {"UdpEndpoint", "endpoint", [&] { return EndpointRun(o).run(); }, {}, {}, 0},
        {"UdpEndpoint, own queue", "own", [&] { return OwnQueueRun(o, false).run(); }, {}, {}, 0},
        {"two endpoints, own queues",
         "own2",
         [&] { return OwnQueueRun(o, true).run(); },
         {},
         {},
         0},
    };
    // In turns, so that a slow moment of the machine does not fall on one variant only.
    for (int r = 0; r < o.runs; ++r) {
        for (Series& s : series) {
            if (!o.only.empty() && o.only != s.key) {
                continue;
            }
            const double cpuBefore = processCpuSeconds();
            if (const auto rate = s.run()) {
                s.rates.push_back(*rate);
                s.cpuPerDatagram.push_back((processCpuSeconds() - cpuBefore) * 1e6 / o.count);
            } else {
                ++s.failures;
            }
        }
    }

    std::printf("  %-26s %11s %12s   %s\n", "variant", "datagrams/s", "CPU us/dgram",
                "each run (datagrams/s)");
    for (const Series& s : series) {
        std::string runs;
        for (const double r : s.rates) {
            runs += std::to_string(static_cast<long>(r)) + " ";
        }
        if (s.failures > 0) {
            runs += "(" + std::to_string(s.failures) + " stalled)";
        }
        std::printf("  %-26s %11.0f %12.2f   %s\n", s.name, Series::median(s.rates),
                    Series::median(s.cpuPerDatagram), runs.c_str());
    }
    const double raw = Series::median(series[0].rates);
    const double qt = Series::median(series[1].rates);
    const double endpoint = Series::median(series[2].rates);
    const double own = Series::median(series[3].rates);
    const double ownTwo = Series::median(series[4].rates);
    const double qtCpu = Series::median(series[1].cpuPerDatagram);
    const double endpointCpu = Series::median(series[2].cpuPerDatagram);
    std::printf("\n");
    printRatio("UdpEndpoint / raw", endpoint / raw, kTargetVersusRaw);
    printRatio("UdpEndpoint / QUdpSocket", endpoint / qt, kTargetVersusQt);
    printRatio("UdpEndpoint, own queue / QUdpSocket", own / qt, kTargetVersusQt);
    std::printf("  %-40s %6.2f   (information)\n", "two endpoints, own queues / QUdpSocket",
                ownTwo / qt);
    printRatio("CPU/dgram UdpEndpoint / QUdpSocket", endpointCpu / qtCpu, kTargetCpuVersusQt,
               /*atMost=*/true);

    measureIdle(o);
    return 0;
}
