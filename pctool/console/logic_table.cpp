/*
 * Keeps the 100 slots packed from slot 0: LogicDelete rebuilds the array without the removed row,
 * and LogicCount, UsedRecords and the list all read the run of used slots starting at slot 0.
 */
#include "pctool/console/logic_table.h"

#include <algorithm>

int LogicTable::LogicCount() const {
    int n = 0;
    // inTable is checked first, so a full table counts 100 without reading slot 100.
    while (inTable(n) && slot(n).inUse()) {
        ++n;
    }
    return n;
}

// With slots 0 to 2 used, the record goes into slot 3 and 3 is returned.
int LogicTable::LogicAdd(const LogicRecord& record) {
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i].inUse()) {
            m_slots[i] = record;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void LogicTable::LogicReplace(int row, const LogicRecord& record) {
    if (inTable(row)) {
        m_slots[static_cast<std::size_t>(row)] = record;
    }
}

int LogicTable::LogicDelete(int row) {
    if (!inTable(row)) {
        return -1;
    }
    // Keep the used slots other than `row` in order at the front, zero the rest: the
    // table stays packed however it was filled.
    std::array<LogicRecord, kLogicTableSize> packed{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (static_cast<int>(i) != row && m_slots[i].inUse()) {
            packed[next++] = m_slots[i];
        }
    }
    m_slots = packed;
    return 1;
}

void LogicTable::Clear() {
    m_slots.fill(LogicRecord{});
}

void LogicTable::Assign(const std::vector<LogicRecord>& records) {
    // Clearing first means a shorter upload leaves no old records behind.
    Clear();
    const std::size_t n = std::min(records.size(), m_slots.size());
    std::copy_n(records.begin(), n, m_slots.begin());
}

std::vector<LogicRecord> LogicTable::UsedRecords() const {
    return {m_slots.begin(), m_slots.begin() + LogicCount()};
}
