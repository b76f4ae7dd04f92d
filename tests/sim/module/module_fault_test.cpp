/*
 * Checks ModuleFault, the setting that distorts the module's replies. parse turns a mode name with
 * an optional millisecond value into a fault, next cycles through the modes at run time, and shape
 * turns one reply into timed pieces for a given route.
 */
#include "sim/module/module_fault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using sim::module::ModuleFault;
using Mode = ModuleFault::Mode;
using std::chrono::milliseconds;

TEST(ModuleFault, ParsesTheModesAndRefusesAnythingElse) {
    const struct {
        const char* text;
        bool valid;
        Mode mode;
        milliseconds late;
        milliseconds split;
    } rows[] = {
        {"none", true, Mode::None, ModuleFault::kDefaultLateDelay, ModuleFault::kDefaultSplitGap},
        {"silent", true, Mode::Silent, ModuleFault::kDefaultLateDelay,
         ModuleFault::kDefaultSplitGap},
        {"late", true, Mode::Late, ModuleFault::kDefaultLateDelay, ModuleFault::kDefaultSplitGap},
        {"late:250", true, Mode::Late, milliseconds(250), ModuleFault::kDefaultSplitGap},
        {"split:0", true, Mode::Split, ModuleFault::kDefaultLateDelay, milliseconds(0)},
        {"split:60000", true, Mode::Split, ModuleFault::kDefaultLateDelay, milliseconds(60000)},
        {"split:60001", false, Mode::None, {}, {}},
        {"late:-1", false, Mode::None, {}, {}},
        {"late:", false, Mode::None, {}, {}},
        {"late:1s", false, Mode::None, {}, {}},
        {"silent:5", false, Mode::None, {}, {}},
        {"Silent", false, Mode::None, {}, {}},
        {"", false, Mode::None, {}, {}},
    };
    // In every valid row the delay that was not given stays at its default. Values must be plain
    // digits from 0 to 60000, mode names are case-sensitive, and silent takes no value.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto fault = ModuleFault::parse(row.text);
        ASSERT_EQ(fault.has_value(), row.valid);
        if (row.valid) {
            EXPECT_EQ(fault->mode(), row.mode);
            EXPECT_EQ(fault->lateDelay(), row.late);
            EXPECT_EQ(fault->splitGap(), row.split);
        }
    }
}

TEST(ModuleFault, RunTimeCycleVisitsEveryModeAndKeepsTheGivenDelays) {
    ModuleFault fault = *ModuleFault::parse("late:300");
    EXPECT_EQ(fault.toString(), "late:300");
    // split:100 shows the split gap at its default, since only the late delay was given. The cycle
    // runs late, split, none, silent and back to late.
    fault = fault.next();
    EXPECT_EQ(fault.toString(), "split:100");
    fault = fault.next();
    EXPECT_EQ(fault.toString(), "none");
    fault = fault.next();
    EXPECT_EQ(fault.toString(), "silent");
    fault = fault.next();
    EXPECT_EQ(fault.toString(), "late:300");
    EXPECT_EQ(fault.cleared().mode(), Mode::None);
}

TEST(ModuleFault, ShapesRepliesByRoute) {
    using Route = ModuleFault::Route;
    using Pieces = std::vector<sim::ReplyPiece>;
    using Bytes = std::vector<std::uint8_t>;
    const Bytes reply = {0x01, 0x50, 0xCE, 0x05, 0x80};
    const struct {
        const char* fault;
        Route route;
        Pieces out;
    } rows[] = {
        {"none", Route::Tcp, {{milliseconds(0), reply}}},
        {"silent", Route::Tcp, {}},
        {"silent", Route::Relay, {}},
        {"late:300", Route::Relay, {{milliseconds(300), reply}}},
        // The phone's misreading reader takes the first piece for a whole reply.
        {"split:40",
         Route::Tcp,
         {{milliseconds(0), {0x01, 0x50, 0xCE}}, {milliseconds(40), {0x05, 0x80}}}},
        {"split:40", Route::Relay, {{milliseconds(0), reply}}}, // a datagram has no segments
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + (row.route == Route::Tcp ? " TCP" : " relay"));
        // Each piece pairs a delay with its bytes. Silent yields no pieces at all on either route.
        EXPECT_EQ(ModuleFault::parse(row.fault)->shape(reply, row.route), row.out);
    }
}

} // namespace
