/*
 * Drives RelayDispatcher::handle directly with byte buffers, source endpoints and explicit time
 * points, then checks the datagrams it returns. A module first registers its MAC with the text
 * from RelayRegistration and gets an acknowledgement. A phone then sends a fixed-size envelope
 * naming that MAC, and only the bare frame inside it goes on to the module. The module's status
 * reply goes back to the last phone's address, at the phone port. The other tests cover what is
 * dropped and how route expiry and a module moving change delivery, so each one starts by
 * registering.
 */
#include "sim/relay_server/relay_dispatcher.h"

#include "sim/support/relay_registration.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace {

using sim::Ipv4Endpoint;
using sim::MacAddress;
using sim::RelayRegistration;
using sim::relay::RelayDispatcher;
using sim::relay::TimePoint;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::seconds;

// Given to the dispatcher as the port that replies go to, whatever source port the phone used.
constexpr std::uint16_t kPhonePort = 6000;

Ipv4Endpoint endpoint(const char* address, std::uint16_t port) {
    return Ipv4Endpoint{inet_addr(address), port};
}

class RelayDispatcherTest : public ::testing::Test {
protected:
    // An arbitrary start that every test offsets from, so route lifetimes can be traced in whole
    // seconds.
    const TimePoint t0{seconds(1000)};
    const MacAddress mac = *MacAddress::parse("a0b1c2d3e4f5");
    const Ipv4Endpoint module = endpoint("127.0.0.2", 41000);
    // The phone sends from any port; its replies are due at the phone port.
    const Ipv4Endpoint phone = endpoint("127.0.0.3", 52000);
    const Bytes chOn = {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01};
    // The reply that may pass back to the phone; the drop test changes its third byte or cuts it
    // short to show which replies are refused.
    const Bytes status = {0x01, 0x50, 0xCE, 0x01, 0x00};
    // Replies to phones go to port 6000, and a module route lasts 15 s after its last
    // registration.
    RelayDispatcher dispatcher{kPhonePort, seconds(15)};

    std::vector<RelayDispatcher::Datagram> send(const Bytes& data, const Ipv4Endpoint& from,
                                                TimePoint now) {
        return dispatcher.handle(data.data(), data.size(), from, now);
    }

    std::vector<RelayDispatcher::Datagram> registerModule(const MacAddress& m,
                                                          const Ipv4Endpoint& from, TimePoint now) {
        const std::string text = RelayRegistration::buildRegister(m);
        return send(Bytes(text.begin(), text.end()), from, now);
    }

    // Builds the 266-byte phone envelope: header bytes 0 to 3, target MAC at bytes 4 to 9, the
    // frame from offset 10 and its length in the last byte. Bytes the frame does not fill stay
    // zero.
    Bytes envelope(const MacAddress& target, const Bytes& frame) const {
        Bytes e(266, 0);
        e[0] = 0x51;
        e[1] = 0xA1;
        e[2] = 0x01;
        std::copy(target.bytes().begin(), target.bytes().end(), e.begin() + 4);
        std::copy(frame.begin(), frame.end(), e.begin() + 10);
        e[265] = static_cast<std::uint8_t>(frame.size());
        return e;
    }
};

TEST_F(RelayDispatcherTest, CarriesAFrameToTheModuleAndItsReplyToThePhonePort) {
    const auto ack = registerModule(mac, module, t0);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].to, module);
    EXPECT_EQ(RelayRegistration::parseAck(ack[0].bytes.data(), ack[0].bytes.size()), mac);

    const auto forwarded = send(envelope(mac, chOn), phone, t0 + seconds(1));
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].to, module);
    EXPECT_EQ(forwarded[0].bytes, chOn) << "the bare frame, not the envelope";

    const auto back = send(status, module, t0 + seconds(1));
    ASSERT_EQ(back.size(), 1u);
    // The reply keeps the phone's address but goes to kPhonePort 6000, not the phone's source port
    // 52000.
    EXPECT_EQ(back[0].to, (Ipv4Endpoint{phone.address, kPhonePort}));
    EXPECT_EQ(back[0].bytes, status);
}

TEST_F(RelayDispatcherTest, DropsWhatItCannotDeliverOrShouldNotPassOn) {
    registerModule(mac, module, t0);
    const MacAddress stranger = *MacAddress::parse("0200000000ff");
    // Differs from status only in its third byte; shortReply is status with the last byte cut off.
    const Bytes notAReply = {0x01, 0x50, 0x00, 0x01, 0x05};
    const Bytes shortReply = {0x01, 0x50, 0xCE, 0x01};
    // These rows run before any envelope has arrived, so even a good status reply has no phone to
    // go to.
    const struct {
        const char* name;
        Bytes data;
        Ipv4Endpoint from;
    } rows[] = {
        {"status reply before any phone spoke", status, module},
        {"envelope for an unregistered MAC", envelope(stranger, chOn), phone},
        {"envelope with frame length 0", envelope(mac, {}), phone},
        {"junk", Bytes(100, 0xAB), phone},
        {"registration with a bad MAC",
         Bytes{'A', 'M', 'P', 'R', 'Y', 'X', '-', 'R', 'E', 'G', ' ', 'x'}, phone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(send(row.data, row.from, t0).empty());
    }

    // From here on a phone is known, so the next rows isolate the reply checks: content, length
    // and the exact source endpoint.
    ASSERT_EQ(send(envelope(mac, chOn), phone, t0).size(), 1u);
    const struct {
        const char* name;
        Bytes data;
        Ipv4Endpoint from;
    } afterPhone[] = {
        {"module sends no status reply", notAReply, module},
        {"module sends a cut status reply", shortReply, module},
        // Only the module's registered address may make the server talk to the phone.
        {"status reply from elsewhere", status, endpoint("127.0.0.9", 41000)},
        {"status reply from the module's host, other port", status, endpoint("127.0.0.2", 41001)},
    };
    for (const auto& row : afterPhone) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(send(row.data, row.from, t0).empty());
    }
}

TEST_F(RelayDispatcherTest, RepliesGoToThePhoneThatSpokeLast) {
    registerModule(mac, module, t0);
    const Ipv4Endpoint otherPhone = endpoint("127.0.0.4", 6000);
    send(envelope(mac, chOn), phone, t0);
    send(envelope(mac, chOn), otherPhone, t0);
    // Both phones addressed the same module and only the later one gets the reply. Only the
    // address is compared, since both phones end up at port 6000.
    const auto back = send(status, module, t0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].to.address, otherPhone.address);
}

TEST_F(RelayDispatcherTest, ForgetsAModuleThatStopsRegisteringAndFollowsOneThatMoves) {
    registerModule(mac, module, t0);
    // The renewal at t0+10 sets the expiry to t0+25, so the envelope at t0+24 is forwarded and the
    // one at t0+25 is not.
    registerModule(mac, module, t0 + seconds(10));
    EXPECT_EQ(send(envelope(mac, chOn), phone, t0 + seconds(24)).size(), 1u);
    // Even if the server loop has not yet woken for the expiry.
    EXPECT_TRUE(send(envelope(mac, chOn), phone, t0 + seconds(25)).empty());

    const Ipv4Endpoint moved = endpoint("127.0.0.2", 41999);
    // The route expired at t0+25, so this registration starts it afresh, and the one a second
    // later from a new port moves it.
    registerModule(mac, module, t0 + seconds(30));
    registerModule(mac, moved, t0 + seconds(31));
    const auto forwarded = send(envelope(mac, chOn), phone, t0 + seconds(32));
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].to, moved);
    EXPECT_TRUE(send(status, module, t0 + seconds(32)).empty()) << "old address is no module";
    EXPECT_EQ(send(status, moved, t0 + seconds(32)).size(), 1u);
}

} // namespace
