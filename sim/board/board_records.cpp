/*
 * Keeps timer records as raw byte arrays, one per slot. store() and record() check the index;
 * count() scans for the first slot whose in-use byte is zero. loadSamples() builds records from
 * the layout offsets below so that they match what the tool writes.
 */
#include "sim/board/board_records.h"

#include <algorithm>

namespace sim::board {

namespace {

// Record layout, as the tool edits it.
constexpr std::size_t kInUseOffset = 0;
constexpr std::size_t kRepeatOffset = 1;
constexpr std::size_t kYearOffset = 2; // low byte first
constexpr std::size_t kMonthOffset = 4;
constexpr std::size_t kDayOffset = 5;
constexpr std::size_t kHourOffset = 6;
constexpr std::size_t kMinuteOffset = 7;
constexpr std::size_t kSecondOffset = 8;
constexpr std::size_t kChannelOffset = 11; // DO1..DO16 as 1..16
constexpr std::size_t kActionOffset = 12;  // 1 close, 0 open

constexpr std::uint8_t kInUse = 1;
constexpr std::uint8_t kRepeatOnce = 1;
constexpr std::uint8_t kRepeatDaily = 3;
constexpr std::uint8_t kActionClose = 1;
constexpr std::uint8_t kActionOpen = 0;

// Samples: from 2024-01-01 06:00, a quarter hour apart, so a list of them reads as a
// plausible day plan (100 of them reach into the next day).
constexpr unsigned kSampleYear = 2024;
constexpr int kSampleFirstHour = 6;
constexpr int kSampleStepMinutes = 15;
constexpr int kMinutesPerHour = 60;
constexpr int kHoursPerDay = 24;
constexpr int kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;

} // namespace

BoardRecords::Record BoardRecords::record(std::size_t index) const {
    return index < kSlots ? slots_[index] : Record{};
}

bool BoardRecords::store(std::size_t index, const std::uint8_t* bytes) {
    if (index >= kSlots) {
        return false;
    }
    std::copy(bytes, bytes + kRecordLength, slots_[index].begin());
    return true;
}

void BoardRecords::eraseAll() {
    slots_.fill(Record{});
}

std::size_t BoardRecords::count() const {
    const auto firstFree = std::find_if(slots_.begin(), slots_.end(),
                                        [](const Record& r) { return r[kInUseOffset] == 0; });
    // With no free slot, find_if returns end(), so a full table counts kSlots.
    return static_cast<std::size_t>(firstFree - slots_.begin());
}

void BoardRecords::loadSamples(std::size_t n) {
    // n above kSlots is capped at kSlots; slots from n upward keep whatever they held.
    for (std::size_t i = 0; i < std::min(n, kSlots); ++i) {
        // Worked example: i = 5 gives 360 + 75 = 435 minutes, so 7 hours, which is 07:15 on day 1.
        // i = 72 gives 1440 minutes, so 24 hours, which is day 2 at 00:00.
        const int minutes =
            kSampleFirstHour * kMinutesPerHour + static_cast<int>(i) * kSampleStepMinutes;
        const int hours = minutes / kMinutesPerHour;
        Record r{};
        r[kInUseOffset] = kInUse;
        // Even i get a one-shot close and odd i a daily open, so both repeat codes and both
        // actions appear in any list of two or more.
        r[kRepeatOffset] = i % 2 == 0 ? kRepeatOnce : kRepeatDaily;
        r[kYearOffset] = static_cast<std::uint8_t>(kSampleYear & kByteMask);
        r[kYearOffset + 1] = static_cast<std::uint8_t>(kSampleYear >> kByteBits);
        r[kMonthOffset] = 1;
        r[kDayOffset] = static_cast<std::uint8_t>(1 + hours / kHoursPerDay);
        r[kHourOffset] = static_cast<std::uint8_t>(hours % kHoursPerDay);
        r[kMinuteOffset] = static_cast<std::uint8_t>(minutes % kMinutesPerHour);
        r[kSecondOffset] = 0;
        // Channels cycle from 1 to kOutputCount; with sixteen outputs, i = 16 wraps back to DO1.
        r[kChannelOffset] = static_cast<std::uint8_t>(1 + i % kOutputCount);
        r[kActionOffset] = i % 2 == 0 ? kActionClose : kActionOpen;
        slots_[i] = r;
    }
}

} // namespace sim::board
