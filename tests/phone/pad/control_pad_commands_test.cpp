// The control pad's command logic: which bytes a tap sends by which route, and what a
// UDP status reply does to the pad's own relay-mode states.
#include "phone/pad/control_pad_commands.h"

#include "common/log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A function-local static makes the directory on first use and keeps it until the process exits,
// so the path put into the environment below stays valid for every test.
const QTemporaryDir& configDir() {
    static QTemporaryDir dir;
    return dir;
}
// Runs during static initialisation, before any test, so every ControlDataObject and
// ControlPadCommands in this file sees the redirected config directory; setenv returns 0 on
// success, and SetUp asserts that.
const bool kConfigRedirected =
    setenv("AMPRYX_CONFIG_DIR", configDir().path().toUtf8().constData(), 1) == 0;

// Formats `count` bytes starting at `from` as spaced upper-case hex; `from + count` must stay
// within `bytes`. With the defaults it reads the first seven bytes, and hex(s.bytes, 10) reads
// bytes 10 to 16, the frame after the ten-byte envelope head.
std::string hex(const std::vector<std::uint8_t>& bytes, std::size_t from = 0,
                std::size_t count = 7) {
    return common::toHex(bytes.data() + from, count);
}

class ControlPadCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the redirect failed, every test stops here before it touches the config directory.
        ASSERT_TRUE(kConfigRedirected);
        // All 16 records are rebuilt value-initialised, so beRun and beTrigger start at 0; time is
        // 1 unless a test changes it.
        for (long i = 0; i < 16; ++i) {
            ChannelRecord r{};
            r.time = 1;
            control.setControlDataByIndex(i, r);
        }
    }
    ChannelRecord& record(long i) { return *control.getControlDataByIndex(i); }

    ControlDataObject control;
    // Built from `control`, which is declared above it and so is constructed first.
    ControlPadCommands pad{control};
    // Mixed case on purpose: the envelope below carries A0 B1 C2 D3 E4 F5, so the case of the
    // stored string does not matter.
    const std::optional<std::string> mac = std::string("a0B1c2d3e4f5");
};

TEST_F(ControlPadCommandsTest, TapsBecomeTheFrameOfTheirRouteInBothModes) {
    // Record 0 becomes a pulse channel with time 5, and record 4 is running; the cases below show
    // direct taps following beRun and relay taps ignoring it.
    record(0).beTrigger = 1;
    record(0).time = 5;
    record(4).beRun = 1;
    struct Case {
        const char* what;
        bool relayMode;
        int tag;
        const char* frame;
    };
    const Case cases[] = {
        {"channel 3 on (beRun 0)", false, 2, "01 50 CE 01 03 01 03"},
        {"channel 5 off (beRun 1)", false, 4, "01 50 CE 01 05 00 04"},
        {"pulse channel 1 for 5 s", false, 0, "01 50 00 01 05 C9 53"},
        {"all on", false, 1001, "01 50 CE 01 C8 01 C8"},
        {"all off", false, 1003, "01 50 CE 01 C8 00 C9"},
        {"relay: channel 3 on (onoff false)", true, 2, "01 50 CE 01 03 01 03"},
        {"relay: beRun is not what counts", true, 4, "01 50 CE 01 05 01 05"},
        {"relay: pulse channel 1", true, 0, "01 50 00 01 05 C9 53"},
        {"relay: all on", true, 1001, "01 50 CE 01 C8 01 C8"},
        {"relay: all off", true, 1003, "01 50 CE 01 C8 00 C9"},
    };
    for (const auto& c : cases) {
        // In these tests isLocal true selects the relay route.
        pad.isLocal = c.relayMode;
        const PadSend s = pad.switchButtonWasClicked(c.tag, mac);
        if (!c.relayMode) {
            ASSERT_EQ(s.route, PadSend::Route::Tcp) << c.what;
            ASSERT_EQ(s.bytes.size(), 7u) << c.what;
            EXPECT_EQ(hex(s.bytes), c.frame) << c.what;
            continue;
        }
        ASSERT_EQ(s.route, PadSend::Route::Relay) << c.what;
        ASSERT_EQ(s.bytes.size(), relay::kEnvelopeLength) << c.what;
        EXPECT_EQ(hex(s.bytes, 0, 10), "51 A1 01 00 A0 B1 C2 D3 E4 F5") << c.what;
        EXPECT_EQ(hex(s.bytes, 10), c.frame) << c.what;
        // The envelope's last byte is checked to be 7, the same as the length of the frame it
        // carries.
        EXPECT_EQ(s.bytes[265], 7) << c.what;
    }
}

TEST_F(ControlPadCommandsTest, RelayOnOffFollowsThePadsOwnStatesAndTheStoredMac) {
    pad.isLocal = true;
    pad.onoff[2] = true;
    // Relay on/off comes from the pad's own onoff state: onoff[2] true turns the channel 3 tap
    // into the off form.
    EXPECT_EQ(hex(pad.switchButtonWasClicked(2, mac).bytes, 10), "01 50 CE 01 03 00 02");

    // Never stored: the last parse's bytes go out again.
    EXPECT_EQ(hex(pad.switchButtonWasClicked(1001, std::nullopt).bytes, 4, 6), "A0 B1 C2 D3 E4 F5");
    // Too short to cut into six pieces: nothing is sent at all.
    common::setLogSink([](const std::string&, const std::string&) {});
    // "a0b1c2" yields fewer than six pieces, so the route is None; the log sink stays silenced
    // around the call so the expected complaint prints nothing.
    EXPECT_EQ(pad.switchButtonWasClicked(1001, std::string("a0b1c2")).route, PadSend::Route::None);
    common::setLogSink(nullptr);
}

TEST_F(ControlPadCommandsTest, UdpStatusReplySetsOnoffButNeverBeRunAndSkipsPulseChannels) {
    record(1).beTrigger = 1;
    record(5).beRun = 1;
    // Byte 3 carries one bit per channel. 0x07 sets bits 0 to 2: index 0 and index 2 show on,
    // index 3 shows off, and index 1 gets no value because record 1 is a pulse channel.
    const std::vector<std::uint8_t> reply = {0x01, 0x50, 0xCE, 0x07, 0x00};
    const auto shown = pad.applyUdpStatusReply(reply);
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)[0], true);
    EXPECT_FALSE((*shown)[1].has_value()) << "a pulse channel keeps its pulse image";
    EXPECT_EQ((*shown)[2], true);
    EXPECT_EQ((*shown)[3], false);
    EXPECT_TRUE(pad.onoff[0] && pad.onoff[2] && !pad.onoff[3]);
    EXPECT_FALSE(pad.onoff[1]);
    // Only record 5, whose beRun was set by hand, keeps a 1. The reply changed onoff and left
    // every beRun as it was.
    for (long i = 0; i < 16; ++i) {
        EXPECT_EQ(record(i).beRun, i == 5 ? 1 : 0) << "beRun of " << i;
    }

    // A discovery answer and a four-byte status reply are both rejected, and the pad's state is
    // not redrawn.
    const std::vector<std::uint8_t> discovery = {0x50, 0xEB, 0xA5, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(pad.applyUdpStatusReply(discovery));
    EXPECT_FALSE(pad.applyUdpStatusReply({0x01, 0x50, 0xCE, 0x05}));
}

TEST_F(ControlPadCommandsTest, MacPiecesAndTheProbe) {
    // Each sendtoN parses two hex digits in either case into macAdressN; an empty piece and the
    // unparsable "zz" both leave 0, and "zz" also logs, so the sink is silenced around it.
    pad.sendto1("a0");
    pad.sendto2("B1");
    pad.sendto3("");
    common::setLogSink([](const std::string&, const std::string&) {});
    pad.sendto4("zz");
    common::setLogSink(nullptr);
    EXPECT_EQ(pad.macAdress1, 0xA0);
    EXPECT_EQ(pad.macAdress2, 0xB1);
    EXPECT_EQ(pad.macAdress3, 0);
    EXPECT_EQ(pad.macAdress4, 0);

    const auto probe = ControlPadCommands::search("10.77.0.1");
    ASSERT_TRUE(probe);
    EXPECT_EQ(common::toHex(probe->data(), probe->size()), "50 EC A5 01 00 4D 0A 17 70");
    EXPECT_FALSE(ControlPadCommands::search(""));
}

} // namespace
