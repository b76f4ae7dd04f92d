/*
 * Turns timer rules into their 64-byte form and into the 72-byte block frames, and reads records
 * back for counting and listing. make writes the fields into a zeroed record. The read and write
 * requests both come from blockFrame and differ only in which marker leads; the write request also
 * carries the record bytes. No state is shared between calls.
 */
#include "pctool/modbus/logic_record.h"

#include <algorithm>
#include <cstdio>

namespace {

// Block frame layout: a two-byte header, the index, a zero, the 64 record bytes (zero in
// a read request), a two-byte trailer and two zeros. A read request and a write request
// carry the same two marker pairs in opposite order.
constexpr std::size_t kIndexOffset = 2;
constexpr std::size_t kRecordOffset = 4;
constexpr std::size_t kTrailerOffset = kRecordOffset + kLogicRecordSize;
constexpr std::uint8_t kMarkA = 0xAA;
constexpr std::uint8_t kMarkB = 0x55;

std::array<std::uint8_t, kLogicFrameSize> blockFrame(std::uint8_t first, std::uint8_t second,
                                                     int index) {
    // The frame starts zeroed, so the byte after the index, the record area of a read request and
    // the two closing bytes stay 0.
    std::array<std::uint8_t, kLogicFrameSize> frame{};
    frame[0] = first;
    frame[1] = second;
    // The index is stored as a single byte.
    frame[kIndexOffset] = static_cast<std::uint8_t>(index);
    // The trailer repeats the header markers swapped: a read request opens AA 55 and its trailer
    // is 55 AA.
    frame[kTrailerOffset] = second;
    frame[kTrailerOffset + 1] = first;
    return frame;
}

} // namespace

LogicRecord LogicRecord::make(const Fields& f) {
    LogicRecord r;
    r.bytes[kInUse] = 1;
    r.bytes[kRepeat] = f.daily ? kRepeatDaily : kRepeatOnce;
    // Low byte first: year 2024 (0x07E8) is stored as E8, then 07.
    r.bytes[kYear] = static_cast<std::uint8_t>(f.year & 0xFF);
    r.bytes[kYear + 1] = static_cast<std::uint8_t>(f.year >> 8);
    r.bytes[kMonth] = f.month;
    r.bytes[kDay] = f.day;
    r.bytes[kHour] = f.hour;
    r.bytes[kMinute] = f.minute;
    r.bytes[kSecond] = f.second;
    r.bytes[kChannel] = f.channel;
    r.bytes[kAction] = f.close ? 1 : 0;
    return r;
}

std::array<std::uint8_t, kLogicFrameSize> buildLogicReadRequest(int index) {
    return blockFrame(kMarkA, kMarkB, index);
}

std::array<std::uint8_t, kLogicFrameSize> buildLogicWriteRequest(int index,
                                                                 const LogicRecord& record) {
    auto frame = blockFrame(kMarkB, kMarkA, index);
    std::copy(record.bytes.begin(), record.bytes.end(), frame.begin() + kRecordOffset);
    return frame;
}

std::size_t logicCount(const std::vector<LogicRecord>& records) {
    const std::size_t limit = std::min(records.size(), kLogicTableSize);
    std::size_t n = 0;
    // Counting stops at the first unused record, so a used record after a gap is not counted:
    // used, unused, used gives 1.
    while (n < limit && records[n].inUse()) {
        ++n;
    }
    return n;
}

std::array<std::string, 5> logicListColumns(int row, const LogicRecord& record) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", row + 1);
    char channel[32];
    std::snprintf(channel, sizeof channel, "继电器:%d", record.channel());
    char when[64];
    std::snprintf(when, sizeof when, "%d-%d-%d %d:%d:%d ", record.year(), record.month(),
                  record.day(), record.hour(), record.minute(), record.second());
    return {number, "定时开关", record.daily() ? "每天循环" : "执行一次", channel,
            std::string(when) + (record.closes() ? " 输出闭合" : " 输出断开")};
}
