/*
 * Checks the control model: a fresh one takes its server host from the stored MACIP setting, takes
 * its port, device and show index from fixed defaults, and holds sixteen empty channel records.
 * init makes one shared instance, which main then returns. Reads and writes outside indexes 0 to
 * 15 change nothing. ChannelRecord::setText stores text cut to whole UTF-8 characters. Settings
 * are sent to a temporary folder before any test runs, so no test touches real stored settings.
 */
#include "phone/protocol/control_data_object.h"

#include "phone/platform/user_defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Settings of this run live in a throwaway folder, set before anything reads them.
const QTemporaryDir& configDir() {
    // A function-local static, so the folder exists before the redirect below reads its path and
    // lives until the program ends.
    static QTemporaryDir dir;
    return dir;
}
// Initialising this at namespace scope sets the variable before main, and so before any test
// touches UserDefaults.
const bool kConfigRedirected =
    setenv("AMPRYX_CONFIG_DIR", configDir().path().toUtf8().constData(), 1) == 0;

TEST(ControlDataObject, FreshModelTakesItsHostFromMacipAndTheRestFromDefaults) {
    ASSERT_TRUE(kConfigRedirected);
    auto& defaults = UserDefaults::standardUserDefaults();
    // Removing MACIP first makes the host-less case hold whatever the settings folder already
    // contains.
    defaults.removeObjectForKey("MACIP");
    const ControlDataObject none;
    EXPECT_FALSE(none.serverIp().has_value());
    EXPECT_EQ(none.serverPort(), "5000");
    EXPECT_EQ(none.deviceID(), 1);
    EXPECT_EQ(none.showIndex(), 0);
    for (long i = 0; i < 16; ++i) {
        const ChannelRecord* r = none.getControlDataByIndex(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->name[0], '\0');
        EXPECT_EQ(r->nickName[0], '\0');
        EXPECT_EQ(r->time + r->beTrigger + r->beRun, 0);
    }

    defaults.setString("192.168.4.23", "MACIP");
    const ControlDataObject stored;
    EXPECT_EQ(stored.serverIp(), "192.168.4.23");
}

TEST(ControlDataObject, InitCreatesOneInstance) {
    // Passes only if nothing earlier in this run called init; the other tests build their own
    // models instead.
    EXPECT_EQ(ControlDataObject::main(), nullptr);
    ControlDataObject* first = ControlDataObject::init();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ControlDataObject::init(), first);
    EXPECT_EQ(ControlDataObject::main(), first);
}

TEST(ControlDataObject, IndexesOutsideTheSixteenRecordsChangeNothing) {
    ControlDataObject model;
    ChannelRecord rec{};
    ChannelRecord::setText(rec.nickName, "Pump");
    rec.time = 9;
    rec.beRun = 1;
    // -1, 16 and 200 all fall outside the sixteen records, so each write is dropped and each read
    // returns null.
    for (long bad : {-1L, 16L, 200L}) {
        model.setRunStatus(bad, 1);
        model.setControlDataByIndex(bad, rec);
        EXPECT_EQ(model.getControlDataByIndex(bad), nullptr) << bad;
    }
    for (long i = 0; i < 16; ++i) {
        EXPECT_EQ(model.getControlDataByIndex(i)->beRun, 0) << i;
        EXPECT_EQ(model.getControlDataByIndex(i)->time, 0) << i;
    }
    // Records 8 to 15 are real records even though the pad shows eight.
    model.setControlDataByIndex(15, rec);
    model.setRunStatus(9, 1);
    EXPECT_STREQ(model.getControlDataByIndex(15)->nickName, "Pump");
    EXPECT_EQ(model.getControlDataByIndex(15)->time, 9);
    EXPECT_EQ(model.getControlDataByIndex(9)->beRun, 1);
}

TEST(ChannelRecord, TextNeverOverrunsItsFieldNorSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t keptBytes;
    };
    const std::string han = "通"; // three bytes in UTF-8
    std::string fortyTwoHan;
    for (int i = 0; i < 42; ++i) {
        fortyTwoHan += han; // 126 bytes: fits
    }
    const Case cases[] = {
        {"通道1", 7},
        {std::string(127, 'a'), 127},
        {std::string(128, 'a'), 127},
        {std::string(500, 'b'), 127},
        {fortyTwoHan, 126},
        {fortyTwoHan + han, 126},       // 129 bytes: the 43rd character does not fit whole
        {"a" + fortyTwoHan + han, 127}, // 130 bytes: cut after 127 exactly on a boundary
    };
    for (const auto& c : cases) {
        ChannelRecord rec;
        // Filling every byte with 0x7F makes a missing terminator, or a write past the field, show
        // up in the checks.
        std::memset(&rec, 0x7F, sizeof rec);
        ChannelRecord::setText(rec.nickName, c.text);
        EXPECT_EQ(std::strlen(rec.nickName), c.keptBytes) << c.text.size();
        EXPECT_EQ(std::string(rec.nickName), c.text.substr(0, c.keptBytes));
        EXPECT_EQ(rec.time, 0x7F7F7F7F) << "the next field must stay untouched";
    }
}

} // namespace
