// The one-key transmitter against a plain socket on 127.0.0.1 standing in for the
// module: the acknowledgement reaches the handler, a stray datagram is never sent on, a
// new attempt ends the old one first and sends only the new password, nothing leaves
// after stop(), and an attempt that cannot bind or runs out of passes says so.
#include "phone/provisioning/one_key_transmitter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace provisioning;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Outcome = OneKeyTransmitter::Outcome;

// A UDP socket on 127.0.0.1 that plays the module: it sees every datagram the
// transmitter sends and can answer its sender.
class FakeModule {
public:
    FakeModule() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~FakeModule() { ::close(fd_); }

    std::uint16_t port() const { return port_; }

    // One datagram within `timeout`; its sender is remembered for answer().
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 2s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        Bytes data(1024);
        socklen_t length = sizeof sender_;
        const ssize_t n = ::recvfrom(fd_, data.data(), data.size(), 0,
                                     reinterpret_cast<sockaddr*>(&sender_), &length);
        if (n < 0) {
            return std::nullopt;
        }
        data.resize(static_cast<std::size_t>(n));
        return data;
    }

    void answer(const Bytes& data) {
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sender_),
                 sizeof sender_);
    }

    // The lengths of the first whole pass that starts after the next preamble.
    std::vector<std::size_t> nextPass(std::size_t passLength) {
        const std::vector<std::size_t> preamble(kPreambleLengths.begin(), kPreambleLengths.end());
        std::vector<std::size_t> seen;
        while (auto datagram = receive()) {
            seen.push_back(datagram->size());
            if (seen.size() >= preamble.size() &&
                std::equal(preamble.begin(), preamble.end(), seen.end() - preamble.size())) {
                std::vector<std::size_t> pass = preamble;
                while (pass.size() < passLength) {
                    auto next = receive();
                    if (!next) {
                        break;
                    }
                    pass.push_back(next->size());
                }
                return pass;
            }
        }
        return {};
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in sender_{};
};

OneKeySettings settingsFor(const FakeModule& module, const std::string& password) {
    OneKeySettings settings;
    settings.ssid = "HomeNet";
    settings.password = password;
    settings.phoneAddress = "127.0.0.1";
    settings.destinationAddress = "127.0.0.1";
    settings.destinationPort = module.port();
    settings.localPort = 0; // any: these tests stay off the fixed ports
    settings.spacing = 1ms;
    return settings;
}

// What the handlers report, waited for with a deadline.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> macs;
    std::vector<Outcome> outcomes;

    OneKeyTransmitter::AcknowledgementHandler onAck() {
        return [this](const std::string& mac) {
            std::lock_guard<std::mutex> lock(mutex);
            macs.push_back(mac);
            changed.notify_all();
        };
    }
    OneKeyTransmitter::FinishedHandler onFinished() {
        return [this](Outcome outcome) {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(outcome);
            changed.notify_all();
        };
    }
    bool waitForOutcomes(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return outcomes.size() >= count; });
    }
};

Bytes acknowledgement() {
    return {0xA0, 0xA1, 0xA2, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0xA9, 0xAA, 0xAB, 0xAC};
}

TEST(OneKeyTransmitter, AcknowledgementEndsTheAttemptAndHandsOverTheMac) {
    FakeModule module;
    Reports reports;
    OneKeyTransmitter transmitter;
    ASSERT_TRUE(
        transmitter.start(settingsFor(module, " secret "), reports.onAck(), reports.onFinished()));
    const auto block = buildProvisioningBlock("HomeNet", "secret", "127.0.0.1");
    ASSERT_TRUE(block);
    const std::vector<std::size_t> expected = passLengths(*block);
    EXPECT_EQ(module.nextPass(expected.size()), expected);

    module.answer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); // 12 bytes: ignored
    module.answer(acknowledgement());
    ASSERT_TRUE(reports.waitForOutcomes(1));
    EXPECT_EQ(reports.macs, std::vector<std::string>{"001a2b3c4d5e"});
    EXPECT_EQ(reports.outcomes, std::vector<Outcome>{Outcome::Acknowledged});
    transmitter.stop();
    EXPECT_FALSE(transmitter.isRunning());
}

TEST(OneKeyTransmitter, StrayDatagramIsNeverSentOn) {
    FakeModule module;
    OneKeyTransmitter transmitter;
    ASSERT_TRUE(transmitter.start(settingsFor(module, "pw"), {}));
    ASSERT_TRUE(module.receive());
    module.answer(Bytes(40, 0xAB)); // not an acknowledgement, and not zeros
    // Two passes later the stray is long read; every payload is still all zeros.
    const std::size_t passLength = 5 + 7 + 2 + kBlockOverhead;
    for (int i = 0; i < 3 * static_cast<int>(passLength); ++i) {
        const auto datagram = module.receive();
        ASSERT_TRUE(datagram);
        EXPECT_TRUE(
            std::all_of(datagram->begin(), datagram->end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(OneKeyTransmitter, NewAttemptEndsTheOldOneAndSendsOnlyTheNewPassword) {
    FakeModule module;
    Reports reports;
    OneKeyTransmitter transmitter;
    // A fixed local port, as the real one is: the second attempt's bind must not find
    // it still held by the first.
    OneKeySettings first = settingsFor(module, "old-password");
    first.localPort = [] {
        FakeModule probe; // a free port on 127.0.0.1, released again
        return probe.port();
    }();
    ASSERT_TRUE(transmitter.start(first, {}, reports.onFinished()));
    ASSERT_TRUE(module.receive());

    OneKeySettings second = first;
    second.password = "new";
    ASSERT_TRUE(transmitter.start(second, {}, reports.onFinished()));
    {
        // start() returned only after the first attempt's thread ended.
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.outcomes, std::vector<Outcome>{Outcome::Stopped});
    }
    // Whatever the old attempt sent is queued by now; the new one's first datagrams may
    // go with it, the passes after are whole.
    while (module.receive(0ms)) {
    }
    const auto block = buildProvisioningBlock("HomeNet", "new", "127.0.0.1");
    const std::vector<std::size_t> expected = passLengths(*block);
    EXPECT_EQ(module.nextPass(expected.size()), expected);
    EXPECT_EQ(module.nextPass(expected.size()), expected);
    EXPECT_TRUE(transmitter.isRunning()); // bound and sending, not ended by a failed bind
}

TEST(OneKeyTransmitter, NothingLeavesAfterStop) {
    FakeModule module;
    Reports reports;
    OneKeyTransmitter transmitter;
    ASSERT_TRUE(transmitter.start(settingsFor(module, "pw"), {}, reports.onFinished()));
    ASSERT_TRUE(module.receive());
    transmitter.stop();
    EXPECT_FALSE(transmitter.isRunning());
    EXPECT_EQ(reports.outcomes, std::vector<Outcome>{Outcome::Stopped});
    // Loopback delivers at once: what was sent before stop() returned is queued now.
    while (module.receive(0ms)) {
    }
    EXPECT_FALSE(module.receive(100ms));
}

TEST(OneKeyTransmitter, EndsByItselfAfterItsPassesOrWhenItCannotBind) {
    FakeModule module;
    Reports reports;
    OneKeyTransmitter transmitter;
    OneKeySettings twoPasses = settingsFor(module, "");
    twoPasses.maxPasses = 2;
    ASSERT_TRUE(transmitter.start(twoPasses, {}, reports.onFinished()));
    ASSERT_TRUE(reports.waitForOutcomes(1));
    std::size_t received = 0;
    while (module.receive(0ms)) {
        ++received;
    }
    EXPECT_EQ(received, 2 * (5 + 7 + kBlockOverhead));

    OneKeySettings noWifi = settingsFor(module, "pw");
    noWifi.phoneAddress = ""; // no Wi-Fi: starts, cannot bind, ends
    ASSERT_TRUE(transmitter.start(noWifi, {}, reports.onFinished()));
    ASSERT_TRUE(reports.waitForOutcomes(2));
    EXPECT_EQ(reports.outcomes,
              (std::vector<Outcome>{Outcome::PassesUsedUp, Outcome::SocketFailed}));
    EXPECT_FALSE(module.receive(0ms));
}

TEST(OneKeyTransmitter, RefusesTextsTheModuleCannotTake) {
    FakeModule module;
    OneKeyTransmitter transmitter;
    std::string refusal;
    EXPECT_FALSE(transmitter.start(settingsFor(module, std::string(108, 'p')), {}, {}, &refusal));
    EXPECT_EQ(refusal, kTooLongText);
    EXPECT_FALSE(transmitter.start(settingsFor(module, "密码"), {}, {}, &refusal));
    EXPECT_EQ(refusal, kNotAsciiText);
    EXPECT_FALSE(transmitter.isRunning());
    EXPECT_FALSE(module.receive(50ms));
}

} // namespace
