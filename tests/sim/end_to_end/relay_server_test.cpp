#include "tests/support/sim_process.h"
#include "test_sockets.h"

#include "common/crc16_modbus.h"

#include <gtest/gtest.h>

namespace simtest {
namespace {

const Bytes kModuleMac = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};

Bytes envelope(const Bytes& mac, const Bytes& frame) {
    Bytes e(266, 0);
    const Bytes header = {0x51, 0xA1, 0x01, 0x00};
    std::copy(header.begin(), header.end(), e.begin());
    std::copy(mac.begin(), mac.end(), e.begin() + 4);
    std::copy(frame.begin(), frame.end(), e.begin() + 10);
    e[265] = static_cast<std::uint8_t>(frame.size());
    return e;
}

// A phone in relay mode, a relay server and a module registered with it, all on
// 127.0.0.1 at ports of their own choosing.
class RelayRoute : public ::testing::Test {
protected:
    void SetUp() override {
        relay = startRelayServer({"--phone-port", std::to_string(phone.port())});
        ASSERT_NE(relay.port, 0);
        module = startModuleSim({"--relay-server", "127.0.0.1:" + std::to_string(relay.port),
                                 "--register-interval", "1", "--mac", "a0b1c2d3e4f5"});
        ASSERT_NE(module.tcpPort, 0);
        // The module registers as it starts, but the test cannot see when the server has
        // taken it in; a read is harmless to repeat until the route answers.
        for (int attempt = 0; attempt < 20 && !firstReply; ++attempt) {
            phone.sendTo(relay.port, envelope(kModuleMac, kRead));
            firstReply = phone.receive(250ms, &firstReplyPort);
        }
        ASSERT_TRUE(firstReply) << "no answer through the relay server";
    }

    void TearDown() override {
        if (module.process) {
            EXPECT_EQ(module.process->stop(), 0);
        }
        if (relay.process) {
            EXPECT_EQ(relay.process->stop(), 0);
        }
    }

    const Bytes kRead = {0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02};
    UdpPeer phone;
    RelayServerSim relay;
    ModuleSim module;
    std::optional<Bytes> firstReply;
    std::uint16_t firstReplyPort = 0;
};

TEST_F(RelayRoute, CarriesTheFrameToTheModuleAndTheReplyToThePhonePort) {
    EXPECT_EQ(*firstReply, (Bytes{0x01, 0x50, 0xCE, 0x00, 0x00}));
    EXPECT_EQ(firstReplyPort, relay.port);

    phone.sendTo(relay.port, envelope(kModuleMac, {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01}));
    EXPECT_EQ(phone.receive(), (Bytes{0x01, 0x50, 0xCE, 0x01, 0x00}));

    // The frame really switched the module, as a direct connection sees.
    TcpPeer direct(module.tcpPort);
    direct.send(kRead);
    EXPECT_EQ(direct.receiveExactly(5), (Bytes{0x01, 0x50, 0xCE, 0x01, 0x00}));
}

TEST_F(RelayRoute, DropsUnknownMacsAndMalformedDatagramsAndServesOn) {
    const Bytes ch2On = {0x01, 0x50, 0xCE, 0x01, 0x02, 0x01, 0x02};
    Bytes lengthZero = envelope(kModuleMac, ch2On);
    lengthZero[265] = 0;
    Bytes badHeader = envelope(kModuleMac, ch2On);
    badHeader[1] = 0xA2;
    Bytes cut = envelope(kModuleMac, ch2On);
    cut.pop_back();
    phone.sendTo(relay.port, envelope({0x02, 0, 0, 0, 0, 0xFF}, ch2On));
    phone.sendTo(relay.port, lengthZero);
    phone.sendTo(relay.port, badHeader);
    phone.sendTo(relay.port, cut);
    phone.sendTo(relay.port, Bytes(1400, 0xAB));
    phone.sendTo(relay.port, {});
    EXPECT_FALSE(phone.receive(400ms));
    ASSERT_TRUE(relay.process->running());

    // Channel 2 stays off: none of the dropped datagrams reached the module.
    phone.sendTo(relay.port, envelope(kModuleMac, {0x01, 0x50, 0xCE, 0x01, 0x03, 0x01, 0x03}));
    EXPECT_EQ(phone.receive(), (Bytes{0x01, 0x50, 0xCE, 0x04, 0x00}));
}

TEST_F(RelayRoute, TheEndOfAPulseReachesThePhoneUnasked) {
    Bytes pulse = {0x01, 0x50, 0x02, 0x01, 0x01, 0, 0};
    common::storeCrc16Modbus(pulse.data(), 5);
    phone.sendTo(relay.port, envelope(kModuleMac, pulse));
    EXPECT_EQ(phone.receive(), (Bytes{0x01, 0x50, 0xCE, 0x04, 0x00}));
    EXPECT_EQ(phone.receive(3s), (Bytes{0x01, 0x50, 0xCE, 0x00, 0x00}));
}

} // namespace
} // namespace simtest
