// The board's timer rules: the 64-byte record exchanged byte for byte, the 72-byte
// block frames that carry one record each (their own framing, no Modbus header, no
// CRC), and the one way the tool lists a record. Pure, no I/O; the transfers that use
// them are uploadLogic and downloadLogic (board_operations.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kLogicRecordSize = 64;
// The tool's table has 100 slots; a board that reports more has only the first 100
// read (uploadLogic).
inline constexpr std::size_t kLogicTableSize = 100;
inline constexpr std::size_t kLogicFrameSize = 72;

struct LogicRecord {
    // Offsets in `bytes`; everything not listed is reserved and written as 0.
    static constexpr std::size_t kInUse = 0;
    static constexpr std::size_t kRepeat = 1;
    static constexpr std::size_t kYear = 2; // two bytes, low byte first
    static constexpr std::size_t kMonth = 4;
    static constexpr std::size_t kDay = 5;
    static constexpr std::size_t kHour = 6;
    static constexpr std::size_t kMinute = 7;
    static constexpr std::size_t kSecond = 8;
    static constexpr std::size_t kChannel = 11; // 1..16 = DO1..DO16
    static constexpr std::size_t kAction = 12;  // 1 close, 0 open

    static constexpr std::uint8_t kRepeatOnce = 1;
    static constexpr std::uint8_t kRepeatDaily = 3;

    std::array<std::uint8_t, kLogicRecordSize> bytes{};

    bool inUse() const { return bytes[kInUse] != 0; }
    std::uint8_t repeat() const { return bytes[kRepeat]; }
    // Any repeat type above 1 lists and edits as daily.
    bool daily() const { return bytes[kRepeat] > kRepeatOnce; }
    std::uint16_t year() const {
        return static_cast<std::uint16_t>(bytes[kYear] | (bytes[kYear + 1] << 8));
    }
    std::uint8_t month() const { return bytes[kMonth]; }
    std::uint8_t day() const { return bytes[kDay]; }
    std::uint8_t hour() const { return bytes[kHour]; }
    std::uint8_t minute() const { return bytes[kMinute]; }
    std::uint8_t second() const { return bytes[kSecond]; }
    std::uint8_t channel() const { return bytes[kChannel]; }
    std::uint8_t action() const { return bytes[kAction]; }
    bool closes() const { return bytes[kAction] != 0; }

    struct Fields {
        std::uint8_t channel = 1; // 1..16
        bool close = true;
        bool daily = false;
        std::uint16_t year = 2000;
        std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    };
    // A record as the time-logic dialog makes one: in use, repeat 3 (daily) or 1 (once),
    // action 1 (close) or 0 (open), every reserved byte 0.
    static LogicRecord make(const Fields& fields);
};

// AA 55, index, 0, 64 zeros, 55 AA, 0, 0: asks for the record of `index` (0..99).
std::array<std::uint8_t, kLogicFrameSize> buildLogicReadRequest(int index);
// 55 AA, index, 0, the record, AA 55, 0, 0: stores `record` as the board's `index`.
std::array<std::uint8_t, kLogicFrameSize> buildLogicWriteRequest(int index,
                                                                 const LogicRecord& record);

// The used slots counted from the front, as the table keeps them packed: the records a
// download sends. At most kLogicTableSize.
std::size_t logicCount(const std::vector<LogicRecord>& records);

// The logic list's five columns for the record in slot `row`: number (row + 1), "定时开关",
// "执行一次" or "每天循环", "继电器:n", and "Y-M-D h:m:s " followed by " 输出闭合" or
// " 输出断开" (so two blanks stand before the action).
std::array<std::string, 5> logicListColumns(int row, const LogicRecord& record);
