// The table of timer rules: adding up to the 100th slot, deleting with the rows after it
// moving up, replacing one slot, filling it from an upload and handing out what a
// download sends. Records are told apart by their minute byte.
#include "pctool/console/logic_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

LogicRecord rule(int minute) {
    LogicRecord::Fields f;
    f.channel = 2;
    f.minute = static_cast<std::uint8_t>(minute);
    return LogicRecord::make(f);
}

// The minutes of the used slots counted from the front, and a check that every slot
// after them is all zero.
std::vector<int> minutes(const LogicTable& table) {
    std::vector<int> out;
    for (int i = 0; i < table.LogicCount(); ++i) {
        out.push_back(table.slot(i).minute());
    }
    for (int i = table.LogicCount(); i < static_cast<int>(kLogicTableSize); ++i) {
        EXPECT_EQ(table.slot(i).bytes, LogicRecord{}.bytes) << "slot " << i << " is not free";
    }
    return out;
}

LogicTable tableOf(const std::vector<int>& mins) {
    LogicTable table;
    for (int m : mins) {
        table.LogicAdd(rule(m));
    }
    return table;
}

TEST(LogicTable, AddTakesTheFirstFreeSlotAndRefusesTheHundredAndFirst) {
    LogicTable table;
    EXPECT_EQ(table.LogicCount(), 0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(table.LogicAdd(rule(i % 60)), i);
    }
    EXPECT_EQ(table.LogicCount(), 100);
    EXPECT_EQ(table.LogicAdd(rule(59)), -1);
    EXPECT_EQ(table.LogicCount(), 100);
    EXPECT_EQ(table.slot(99).minute(), 99 % 60) << "the last slot keeps its record";
}

TEST(LogicTable, DeleteMovesTheRowsAfterItUp) {
    const struct {
        int row;
        int result;
        std::vector<int> left;
    } cases[] = {
        {0, 1, {11, 12}}, // row 1 of three: rows 2 and 3 become rows 1 and 2
        {1, 1, {10, 12}},       {2, 1, {10, 11}},
        {3, 1, {10, 11, 12}}, // a free slot: nothing to remove
        {99, 1, {10, 11, 12}},  {100, -1, {10, 11, 12}},
        {-1, -1, {10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        LogicTable table = tableOf({10, 11, 12});
        EXPECT_EQ(table.LogicDelete(c.row), c.result);
        EXPECT_EQ(minutes(table), c.left);
    }

    // A full table frees its last slot for the next add.
    LogicTable full;
    for (int i = 0; i < 100; ++i) {
        full.LogicAdd(rule(i % 60));
    }
    EXPECT_EQ(full.LogicDelete(0), 1);
    EXPECT_EQ(full.LogicCount(), 99);
    EXPECT_EQ(full.slot(0).minute(), 1);
    EXPECT_EQ(full.LogicAdd(rule(7)), 99);
}

TEST(LogicTable, ReplaceOverwritesOneSlotOnly) {
    LogicTable table = tableOf({10, 11, 12});
    table.LogicReplace(1, rule(40));
    EXPECT_EQ(minutes(table), (std::vector<int>{10, 40, 12}));
    table.LogicReplace(100, rule(41));
    table.LogicReplace(-1, rule(42));
    EXPECT_EQ(minutes(table), (std::vector<int>{10, 40, 12}));
}

TEST(LogicTable, AnUploadFillsItFromTheFrontAndADownloadTakesTheUsedSlots) {
    LogicTable table = tableOf({1, 2, 3, 4, 5});
    std::vector<LogicRecord> read;
    for (int i = 0; i < 120; ++i) {
        read.push_back(rule(i % 60));
    }
    table.Assign(read);
    EXPECT_EQ(table.LogicCount(), 100) << "only the first 100 of a board's records fit";
    EXPECT_EQ(table.slot(99).minute(), 99 % 60);
    EXPECT_EQ(table.UsedRecords().size(), 100u);

    table.Assign({rule(20), rule(21)});
    EXPECT_EQ(minutes(table), (std::vector<int>{20, 21})) << "what an earlier fill left goes";
    const std::vector<LogicRecord> used = table.UsedRecords();
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].bytes, rule(20).bytes);
    EXPECT_EQ(used[1].bytes, rule(21).bytes);

    table.Clear();
    EXPECT_TRUE(table.UsedRecords().empty());
    EXPECT_EQ(minutes(table), std::vector<int>{});
}

} // namespace
