// The settings the tool keeps per output of a board, in the board's [PLC<n>] section of
// devconfig.ini and nowhere else (the board never hears of them until a click): the
// channel's display name, "DO<n>", and its trigger setting, "DO<n>_Press" (1 = pulse
// mode), "DO<n>_PCycle" (period in seconds) and "DO<n>_PMode" (pulse level). Files
// written by the Windows tool carry the same keys, so both tools read each other's.
//
// Callers: the console's naming and trigger dialogs, the panel's labels, and the main
// frame's click path. Each call works on a CIniFile its caller has just loaded. No Qt.
#pragma once

#include "pctool/registry/ini_file.h"

#include <cstddef>
#include <string>

// The longest name the file may hold for a channel, in GBK bytes (a Chinese character
// takes two): the Windows tool's edit held no more, and its readers no more either.
inline constexpr std::size_t kChannelNameMaxBytes = 62;
// The board's pulse function carries the period in one byte, in seconds, and 0 is no
// pulse at all.
inline constexpr int kPulsePeriodMin = 1;
inline constexpr int kPulsePeriodMax = 255;
inline constexpr int kPulseLevelLow = 0;
inline constexpr int kPulseLevelHigh = 1;

// One output's trigger setting as stored; every number read as atoi reads it, a key
// that is missing as 0 (level mode).
struct TriggerSetting {
    int press = 0;          // 1: pulse mode; anything else: level mode
    std::string periodText; // DO<n>_PCycle exactly as stored (trimmed), for the dialog
    int period = 0;
    int level = 0;
};

// n = 1..16, deviceIndex = the board's 1-based position.
TriggerSetting ReadTriggerSetting(const CIniFile& ini, int deviceIndex, int n);
// Writes DO<n>_Press, DO<n>_PCycle and DO<n>_PMode, in this order, as "%d", in one save.
// false when the file could not be written (ini.LastError() says why).
bool WriteTriggerSetting(CIniFile& ini, int deviceIndex, int n, int press, int period, int level);

// The name as stored (GBK bytes, trimmed); "" when missing or empty.
std::string ReadChannelName(const CIniFile& ini, int deviceIndex, int n);
// Stores `gbk` as DO<n>, as given. false when the file could not be written.
bool WriteChannelName(CIniFile& ini, int deviceIndex, int n, const std::string& gbk);

enum class ChannelNameCheck {
    Fits,
    TooLong,   // more than kChannelNameMaxBytes GBK bytes
    LineBreak, // a control character: a line break would split the file's line
    NotInGbk,  // a character the file's encoding has no code for
};
// Whether `utf8` can be stored as a channel name.
ChannelNameCheck CheckChannelName(const std::string& utf8);
