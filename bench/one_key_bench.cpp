// ampryx-onekey-bench: how closely the one-key transmitter keeps its pace. A module
// reads the provisioning block from datagram lengths with 8 ms between datagrams, so a
// pass over an n-byte block cannot take less than (5 + n) x 8 ms; what it takes beyond
// that is the transmitter's own drift. This runs the app's transmitter as the app does
// (phone address, port 5001, broadcast to port 6001) and receives its datagrams on 6001
// with the kernel's receive time stamps, as the module would see them.
//
// It broadcasts on the devices' fixed port, so it runs only inside scripts/netns.
#include "phone/provisioning/one_key_transmitter.h"
#include "phone/provisioning/wifi_info_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using provisioning::OneKeySettings;
using provisioning::OneKeyTransmitter;

constexpr int kDefaultPasses = 10;
// A case meets its pace target only when both its worst pass at the receiver and the sender's
// average pass stay within 5 % of the floor; with a 1000 ms floor that allows up to 1050 ms.
constexpr double kTargetRatio = 1.05;

struct Arrival {
    std::size_t length;
    // Taken from the kernel's SO_TIMESTAMPNS stamp, which counts from the realtime clock, so only
    // differences between arrivals carry meaning.
    double atMs; // kernel receive time
};

// Every datagram on 0.0.0.0:6001 with its kernel time stamp, until told to stop.
class Receiver {
public:
    // The time-stamp option is set before the bind so that every datagram on the port carries a
    // stamp; if the socket call fails, the check on fd_ stops the chain before setsockopt or bind
    // see a bad descriptor.
    bool open() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(provisioning::kModuleListenPort);
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("ampryx-onekey-bench: receiver on port 6001");
            return false;
        }
        return true;
    }
    ~Receiver() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Reads until no datagram has come for `quiet`.
    std::vector<Arrival> collect(std::chrono::milliseconds quiet) {
        std::vector<Arrival> arrivals;
        std::vector<std::uint8_t> data(1024);
        // Each round waits up to `quiet` for one datagram. A timeout or a poll error ends the
        // collection with what has arrived so far, and so does a failed recvmsg.
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) != 1) {
                return arrivals;
            }
            iovec io{data.data(), data.size()};
            // Room for exactly one control message holding a timespec, which is all
            // SCM_TIMESTAMPNS delivers.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &message, 0);
            if (n < 0) {
                std::perror("ampryx-onekey-bench: recvmsg");
                return arrivals;
            }
            // Stays 0 when no time-stamp message came with the datagram.
            double atMs = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    // Example: tv_sec 2 and tv_nsec 500000 give 2000 + 0.5 = 2000.5 ms.
                    atMs = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
                }
            }
            arrivals.push_back({static_cast<std::size_t>(n), atMs});
        }
    }

private:
    int fd_ = -1;
};

// Picks the upper middle value for an even count, so {1, 2, 3, 4} gives 3, and returns 0 for no
// values.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One case: returns false when the target is missed.
bool runCase(const char* what, const std::string& ssid, const std::string& password,
             const std::string& phone, int passes) {
    // Bound before the transmitter starts so that its first datagram already has a listener.
    Receiver receiver;
    if (!receiver.open()) {
        return false;
    }
    OneKeySettings settings;
    settings.ssid = ssid;
    settings.password = password;
    settings.phoneAddress = phone;
    settings.maxPasses = passes;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    OneKeyTransmitter::Outcome outcome{};
    OneKeyTransmitter transmitter;
    const auto start = Clock::now();
    Clock::time_point end;
    // The completion callback may run on another thread, so the end time and outcome are written
    // under the mutex that the wait below reads them with.
    if (!transmitter.start(settings, {}, [&](OneKeyTransmitter::Outcome o) {
            std::lock_guard<std::mutex> lock(mutex);
            end = Clock::now();
            outcome = o;
            finished = true;
            done.notify_all();
        })) {
        std::fprintf(stderr, "ampryx-onekey-bench: %s refused\n", what);
        return false;
    }
    // Runs on this thread while the transmitter sends. With 8 ms between datagrams, 500 ms of
    // silence means the sending has stopped.
    const std::vector<Arrival> arrivals = receiver.collect(std::chrono::milliseconds(500));
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
    transmitter.stop();
    // Only a run that used up all its passes gives figures worth comparing with the floor.
    if (outcome != OneKeyTransmitter::Outcome::PassesUsedUp) {
        std::fprintf(stderr, "ampryx-onekey-bench: %s: the transmitter did not run its passes\n",
                     what);
        return false;
    }

    // The block is rebuilt here only to learn how many datagrams one pass sends. The floor is that
    // count times the spacing.
    const auto block = provisioning::buildProvisioningBlock(ssid, password, phone);
    const std::size_t perPass = provisioning::passLengths(*block).size();
    const double floorMs = static_cast<double>(perPass * provisioning::kDatagramSpacing.count());
    // The sender's average pass over the whole run, from the start call to the completion
    // callback.
    const double senderPassMs =
        std::chrono::duration<double, std::milli>(end - start).count() / passes;

    std::vector<double> passMs;
    // A pass is timed from its first datagram to the next pass's first, so the last pass is never
    // timed. With 10 datagrams a pass and 30 arrivals, first = 0 and first = 10 give two times,
    // and first = 20 stops because 30 < 30 fails.
    for (std::size_t first = 0; first + perPass < arrivals.size(); first += perPass) {
        passMs.push_back(arrivals[first + perPass].atMs - arrivals[first].atMs);
    }
    std::vector<double> gaps;
    // The gap between each pair of neighbouring arrivals; n arrivals give n - 1 gaps.
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(arrivals[i].atMs - arrivals[i - 1].atMs);
    }
    const double minGap = gaps.empty() ? 0 : *std::min_element(gaps.begin(), gaps.end());
    const double maxGap = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    const double passMedian = median(passMs);
    const double passWorst = passMs.empty() ? 0 : *std::max_element(passMs.begin(), passMs.end());

    std::printf("%s: block of %zu bytes, %zu datagrams a pass, %d passes, %zu datagrams "
                "received (expected %zu)\n",
                what, block->size(), perPass, passes, arrivals.size(), perPass * passes);
    std::printf("  floor (5 + n) x 8 ms     %8.2f ms\n", floorMs);
    std::printf("  pass at the receiver     %8.2f ms median, %8.2f ms worst  (x%.4f, x%.4f)\n",
                passMedian, passWorst, passMedian / floorMs, passWorst / floorMs);
    std::printf("  pass at the sender       %8.2f ms average               (x%.4f)\n", senderPassMs,
                senderPassMs / floorMs);
    std::printf("  gaps at the receiver     %8.3f ms min, %8.3f ms median, %8.3f ms max\n", minGap,
                median(gaps), maxGap);
    const bool paceMet =
        passWorst <= kTargetRatio * floorMs && senderPassMs <= kTargetRatio * floorMs;
    // A single datagram arriving sooner than the spacing after the one before it fails this check,
    // however good the overall pace.
    const bool gapsMet = minGap >= static_cast<double>(provisioning::kDatagramSpacing.count());
    // A lost or extra datagram also shifts how passes are grouped above, so the count must be
    // exact.
    const bool allArrived = arrivals.size() == perPass * passes;
    std::printf("  target <= x%.2f of the floor: %s; no gap under 8 ms: %s%s\n", kTargetRatio,
                paceMet ? "met" : "MISSED", gapsMet ? "met" : "MISSED",
                allArrived ? "" : "; datagrams LOST");
    return paceMet && gapsMet && allArrived;
}

} // namespace

int main(int argc, char** argv) {
    int passes = kDefaultPasses;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--passes" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which the max then raises to one pass.
            passes = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: ampryx-onekey-bench [--passes N]  (inside scripts/netns)\n");
            return 2;
        }
    }
    // The bench refuses to run unless AMPRYX_NETNS is exactly "1", because it broadcasts on the
    // devices' fixed port.
    const char* ns = std::getenv("AMPRYX_NETNS");
    if (ns == nullptr || std::string(ns) != "1") {
        std::fprintf(stderr, "ampryx-onekey-bench: broadcasts to port 6001; run it under "
                             "scripts/netns\n");
        return 2;
    }
    // The phone address goes into the block itself. Without one, no case can be built.
    const std::string phone = WifiInfoManager::sharedInstance().getIPAddress();
    if (phone.empty()) {
        std::fprintf(stderr, "ampryx-onekey-bench: no Wi-Fi address (set "
                             "AMPRYX_WIFI_INTERFACE=ampryx0)\n");
        return 2;
    }
    bool met = runCase("short (HomeNet / 8 characters)", "HomeNet", "12345678", phone, passes);
    // The new case sits to the left of &&, so the longest case runs even when the short one has
    // already missed its target.
    met = runCase("longest (114 characters)", std::string(50, 'S'), std::string(64, 'p'), phone,
                  passes) &&
          met;
    return met ? 0 : 1;
}
