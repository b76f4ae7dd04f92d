// The timer rule the tests use as their worked example: output `channel` (DO2 unless
// said), close, once, 2013-05-14 08:30:00.
#pragma once

#include "pctool/modbus/logic_record.h"

#include <cstdint>

inline LogicRecord workedExampleRule(std::uint8_t channel = 2) {
    return LogicRecord::make({.channel = channel,
                              .close = true,
                              .daily = false,
                              .year = 2013,
                              .month = 5,
                              .day = 14,
                              .hour = 8,
                              .minute = 30,
                              .second = 0});
}
