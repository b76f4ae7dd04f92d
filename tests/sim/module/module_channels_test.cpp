/*
 * Checks ModuleChannels, the simulated module's channel state. Requests, either decoded from real
 * frames or built directly, are applied at a given time, and each application returns a reply
 * carrying the mask of all channels. Pulses are tracked as deadlines that nextDeadline reports and
 * expire ends. Every test passes explicit time points, so none depends on the wall clock.
 */
#include "sim/module/module_channels.h"
#include "sim/module/module_frame_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::module::ModuleChannels;
using sim::module::ModuleFrameParser;
using sim::module::ModuleRequest;
using sim::module::TimePoint;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed start time from which the tests measure pulse deadlines.
const TimePoint t0{seconds(1000)};

// Decodes one frame through the parser, so the tests feed the same bytes a phone sends. A frame
// that does not decode to a request fails the test and yields a default request.
ModuleRequest decode(const Bytes& frame) {
    const auto item = ModuleFrameParser::decode(frame.data());
    EXPECT_TRUE(item && item->kind == ModuleFrameParser::Item::Kind::Request);
    return item ? item->request : ModuleRequest{};
}

Bytes apply(ModuleChannels& channels, const Bytes& frame, TimePoint now = t0) {
    const auto reply = channels.apply(decode(frame), now);
    return Bytes(reply.begin(), reply.end());
}

// The channel is zero-based here, as in decoded pulse frames, so pulse(3, 2) holds the fourth
// channel for two seconds.
ModuleRequest pulse(int channel, std::uint8_t keepSeconds) {
    ModuleRequest r;
    r.kind = ModuleRequest::Kind::Pulse;
    r.device = 1;
    r.channel = channel;
    r.keepSeconds = keepSeconds;
    return r;
}

ModuleRequest set(int channel, bool on) {
    ModuleRequest r;
    r.kind = ModuleRequest::Kind::SetChannel;
    r.device = 1;
    r.channel = channel;
    r.on = on;
    return r;
}

// One module, a run of frames as a phone would send them, each answered with the mask
// of every channel after it: bit 0 of byte 3 is channel 1, bit 7 of byte 4 channel 16.
TEST(ModuleChannels, AnswersEachFrameWithTheStateAfterIt) {
    const struct {
        const char* name;
        Bytes frame;
        Bytes reply;
    } steps[] = {
        {"read first", {0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02}, {0x01, 0x50, 0xCE, 0x00, 0x00}},
        {"ch1 on", {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01}, {0x01, 0x50, 0xCE, 0x01, 0x00}},
        {"ch3 on", {0x01, 0x50, 0xCE, 0x01, 0x03, 0x01, 0x03}, {0x01, 0x50, 0xCE, 0x05, 0x00}},
        {"ch16 on", {0x01, 0x50, 0xCE, 0x01, 0x10, 0x01, 0x10}, {0x01, 0x50, 0xCE, 0x05, 0x80}},
        {"ch9 on", {0x01, 0x50, 0xCE, 0x01, 0x09, 0x01, 0x09}, {0x01, 0x50, 0xCE, 0x05, 0x81}},
        {"ch3 off", {0x01, 0x50, 0xCE, 0x01, 0x03, 0x00, 0x02}, {0x01, 0x50, 0xCE, 0x01, 0x81}},
        {"read dev 2", {0x02, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02}, {0x02, 0x50, 0xCE, 0x01, 0x81}},
        {"all off", {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x00, 0xC9}, {0x01, 0x50, 0xCE, 0x00, 0x00}},
        {"all on", {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x01, 0xC8}, {0x01, 0x50, 0xCE, 0xFF, 0xFF}},
        {"off again", {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x00, 0xC9}, {0x01, 0x50, 0xCE, 0x00, 0x00}},
        {"pulse 1st 5s",
         {0x01, 0x50, 0x00, 0x01, 0x05, 0xC9, 0x53},
         {0x01, 0x50, 0xCE, 0x01, 0x00}},
        {"pulse 4th 2s",
         {0x01, 0x50, 0x03, 0x01, 0x02, 0x78, 0x91},
         {0x01, 0x50, 0xCE, 0x09, 0x00}},
    };
    // One ModuleChannels serves all steps, so each expected reply includes every earlier step.
    // Turning on ch9 sets bit 0 of byte 4, giving 0x81 beside ch16's 0x80. The device 2 read
    // returns the same mask, and pulse replies carry 0xCE at byte 2 like the rest.
    ModuleChannels channels;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(apply(channels, step.frame), step.reply);
    }
}

TEST(ModuleChannels, PulseEndsAfterItsKeepTimeAndOnlyThen) {
    ModuleChannels channels;
    channels.apply(pulse(0, 5), t0);
    channels.apply(pulse(3, 2), t0);
    // nextDeadline reports the earliest pending end, here the two-second pulse on channel 3 rather
    // than the five-second one.
    EXPECT_EQ(channels.nextDeadline(), t0 + seconds(2));

    // The end is inclusive: one millisecond early nothing changes, and expire returns true only
    // once a pulse has ended.
    EXPECT_FALSE(channels.expire(t0 + seconds(2) - milliseconds(1)));
    EXPECT_TRUE(channels.isOn(3));
    EXPECT_TRUE(channels.expire(t0 + seconds(2)));
    EXPECT_FALSE(channels.isOn(3));
    EXPECT_TRUE(channels.isOn(0));
    EXPECT_EQ(channels.nextDeadline(), t0 + seconds(5));

    EXPECT_TRUE(channels.expire(t0 + seconds(5)));
    EXPECT_FALSE(channels.isOn(0));
    EXPECT_FALSE(channels.nextDeadline());
    EXPECT_FALSE(channels.expire(t0 + seconds(60))) << "nothing left to end";
}

TEST(ModuleChannels, NewPulseOnTheSameChannelRestartsItsTimer) {
    ModuleChannels channels;
    channels.apply(pulse(2, 5), t0);
    // The second pulse replaces the first and ends at t0 + 6 s. At t0 + 5 s, when the first pulse
    // would have ended, the channel is still on.
    channels.apply(pulse(2, 2), t0 + seconds(4));
    EXPECT_FALSE(channels.expire(t0 + seconds(5)));
    EXPECT_TRUE(channels.isOn(2));
    EXPECT_TRUE(channels.expire(t0 + seconds(6)));
    EXPECT_FALSE(channels.isOn(2));
}

// Without this a channel switched on for good during a pulse would drop out when the
// old pulse timer ran out.
TEST(ModuleChannels, SwitchingAChannelByCommandCancelsItsPulse) {
    ModuleChannels channels;
    channels.apply(pulse(0, 5), t0);
    channels.apply(set(0, true), t0 + seconds(1));
    // The SetAll below must cancel this pulse as well, so channel 1 stays on after its five
    // seconds.
    channels.apply(pulse(1, 5), t0);
    ModuleRequest allOn;
    allOn.kind = ModuleRequest::Kind::SetAll;
    allOn.on = true;
    channels.apply(allOn, t0 + seconds(1));

    EXPECT_FALSE(channels.nextDeadline());
    EXPECT_FALSE(channels.expire(t0 + seconds(10)));
    EXPECT_TRUE(channels.isOn(0));
    EXPECT_TRUE(channels.isOn(1));
}

TEST(ModuleChannels, PulseOfZeroSecondsLeavesTheChannelOffAtOnce) {
    ModuleChannels channels;
    channels.apply(pulse(4, 5), t0);
    const auto reply = channels.apply(pulse(4, 0), t0 + seconds(1));
    // Byte 3 holds channels 1 to 8, so channel index 4 is its bit 4, and the byte must be 0.
    EXPECT_EQ(reply[3], 0x00);
    EXPECT_FALSE(channels.isOn(4));
    EXPECT_FALSE(channels.nextDeadline()) << "the running pulse is over too";
}

} // namespace
