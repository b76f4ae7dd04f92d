/*
 * Checks ModuleDiscovery's two static helpers. parseProbe reads the phone's address out of a
 * discovery probe and refuses anything else; buildReply puts the module's MAC into the answer.
 */
#include "sim/module/module_discovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::MacAddress;
using sim::module::ModuleDiscovery;
using Bytes = std::vector<std::uint8_t>;

TEST(ModuleDiscovery, ReadsThePhoneAddressFromAProbeWrittenLastOctetFirst) {
    // Bytes 3 to 6 hold the address starting from its last octet, so 0x0A 0x01 0xA8 0xC0 read
    // backwards give 192.168.1.10.
    const Bytes probe = {0x50, 0xEC, 0xA5, 0x0A, 0x01, 0xA8, 0xC0, 0x17, 0x70};
    const auto phone = ModuleDiscovery::parseProbe(probe.data(), probe.size());
    ASSERT_TRUE(phone);
    EXPECT_EQ(*phone, (std::array<std::uint8_t, 4>{192, 168, 1, 10}));
}

TEST(ModuleDiscovery, IgnoresDatagramsThatAreNoProbe) {
    const struct {
        const char* name;
        Bytes data;
    } rows[] = {
        {"one byte short", {0x50, 0xEC, 0xA5, 0x0A, 0x01, 0xA8, 0xC0, 0x17}},
        {"one byte long", {0x50, 0xEC, 0xA5, 0x0A, 0x01, 0xA8, 0xC0, 0x17, 0x70, 0x00}},
        {"lead wrong", {0x50, 0xEB, 0xA5, 0x0A, 0x01, 0xA8, 0xC0, 0x17, 0x70}},
        {"tail wrong", {0x50, 0xEC, 0xA5, 0x0A, 0x01, 0xA8, 0xC0, 0x70, 0x17}},
        {"a command frame", {0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {"empty", {}},
    };
    // The first four rows each change the good probe in one place only, its length or a marker
    // byte, so each refusal tests that single check.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ModuleDiscovery::parseProbe(row.data.data(), row.data.size()));
    }
}

TEST(ModuleDiscovery, ReplyCarriesTheMacAfterTheEbA5Marker) {
    // The MAC text mixes upper and lower case, and the reply bytes show it is read as plain hex
    // either way.
    const auto reply = ModuleDiscovery::buildReply(*MacAddress::parse("A0b1C2d3E4f5"));
    const Bytes bytes(reply.begin(), reply.end());
    EXPECT_EQ(bytes, (Bytes{0x50, 0xEB, 0xA5, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}));
}

} // namespace
