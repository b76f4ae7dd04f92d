/*
 * Runs the board's clock as a seconds offset from a wall-clock source. set turns checked calendar
 * fields into seconds with timegm and keeps their difference from the source's reading. now adds
 * that offset to a fresh reading and splits the sum with gmtime_r; both sides are treated as UTC,
 * so no time zone enters. block packs now() into the reply layout, year low byte first, and
 * fromBytes reads that layout back.
 */
#include "sim/board/board_clock.h"

#include <ctime>

namespace sim::board {

namespace {

// Four digits, as the tool shows a year; and a year the 16-bit field always holds.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;
constexpr int kMonths = 12;
constexpr int kHours = 24;
constexpr int kMinutes = 60;
constexpr int kSeconds = 60;
constexpr int kTmFirstYear = 1900;
constexpr int kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;

bool leapYear(int year) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    constexpr int kDays[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    constexpr int kFebruary = 2;
    // month must already be 1..12; valid tests it before this call, and && short-circuits. For
    // 2024, 2 this gives 28 + 1 = 29.
    return kDays[month - 1] + (month == kFebruary && leapYear(year) ? 1 : 0);
}

std::int64_t toSeconds(const BoardClock::Fields& t) {
    std::tm tm{};
    tm.tm_year = t.year - kTmFirstYear;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

} // namespace

std::int64_t BoardClock::hostLocalWall() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Local fields are read back as UTC: 14:00 local at UTC+2 gives the seconds of 14:00 UTC.
    return static_cast<std::int64_t>(::timegm(&local));
}

bool BoardClock::valid(const Fields& t) {
    return t.year >= kFirstYear && t.year <= kLastYear && t.month >= 1 && t.month <= kMonths &&
           t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < kHours &&
           t.minute >= 0 && t.minute < kMinutes && t.second >= 0 && t.second < kSeconds;
}

bool BoardClock::set(const Fields& time) {
    if (!valid(time)) {
        return false;
    }
    // Set to 12:00:00 while the source reads 10:00:00, the offset is +7200, so a later reading of
    // 10:00:05 shows 12:00:05.
    offset_ = toSeconds(time) - wall_();
    return true;
}

BoardClock::Fields BoardClock::now() const {
    const auto seconds = static_cast<std::time_t>(wall_() + offset_);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    return Fields{
        tm.tm_year + kTmFirstYear, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

BoardClock::Block BoardClock::block() const {
    const Fields t = now();
    const auto year = static_cast<unsigned>(t.year);
    // Year 2024 = 0x07E8 goes out as 0xE8, then 0x07.
    return Block{static_cast<std::uint8_t>(year & kByteMask),
                 static_cast<std::uint8_t>((year >> kByteBits) & kByteMask),
                 static_cast<std::uint8_t>(t.month),
                 static_cast<std::uint8_t>(t.day),
                 static_cast<std::uint8_t>(t.hour),
                 static_cast<std::uint8_t>(t.minute),
                 static_cast<std::uint8_t>(t.second),
                 0};
}

BoardClock::Fields BoardClock::fromBytes(const std::uint8_t* b) {
    return Fields{b[0] | (b[1] << kByteBits), b[2], b[3], b[4], b[5], b[6]};
}

} // namespace sim::board
