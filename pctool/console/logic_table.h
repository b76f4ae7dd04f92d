// The tool's one table of the connected board's timer rules: 100 slots, the used ones
// packed at the front (slot i is row i + 1 of the logic list and the board's record i).
// An upload fills it, the logic list edits it, a download sends its used slots; it is
// saved nowhere else. The main frame owns the only instance and touches it on the GUI
// thread only (a transfer on the worker works on a copy and hands it back). No Qt.
#pragma once

#include "pctool/modbus/logic_record.h"

#include <array>
#include <vector>

class LogicTable {
public:
    // Number of used slots counted from slot 0 (0..100).
    int LogicCount() const;
    // Copies `record` into the first free slot and returns its index; -1 when all 100
    // slots are used.
    int LogicAdd(const LogicRecord& record);
    // Overwrites slot `row`; a row outside the table is ignored.
    void LogicReplace(int row, const LogicRecord& record);
    // Removes slot `row`, moving the used slots after it up by one: 1, or -1 for a row
    // outside the table.
    int LogicDelete(int row);

    // Every slot zero: at start, for a newly connected board, before an upload.
    void Clear();
    // After an upload: the records read, in order, from slot 0 (at most 100), the rest
    // zero.
    void Assign(const std::vector<LogicRecord>& records);
    // What a download sends: the used slots, in order.
    std::vector<LogicRecord> UsedRecords() const;

    // Slot i, 0..99.
    const LogicRecord& slot(int i) const { return m_slots[static_cast<std::size_t>(i)]; }

private:
    static bool inTable(int row) { return row >= 0 && row < static_cast<int>(kLogicTableSize); }

    std::array<LogicRecord, kLogicTableSize> m_slots{};
};
