/*
 * Reads and writes one output's name and trigger keys in a board's [PLC<n>] section, with the key
 * names built from the output number. It also checks a UTF-8 name before it is converted and
 * stored.
 */
#include "pctool/registry/channel_settings.h"

#include "pctool/platform/gbk_text.h"
#include "pctool/registry/device_list.h"

namespace {

// Output 3 gives DO3, and from it DO3_Press, DO3_PCycle and DO3_PMode.
std::string nameKey(int n) {
    return "DO" + std::to_string(n);
}

std::string pressKey(int n) {
    return nameKey(n) + "_Press";
}

std::string periodKey(int n) {
    return nameKey(n) + "_PCycle";
}

std::string levelKey(int n) {
    return nameKey(n) + "_PMode";
}

} // namespace

TriggerSetting ReadTriggerSetting(const CIniFile& ini, int deviceIndex, int n) {
    const std::string section = DeviceSection(deviceIndex);
    TriggerSetting setting;
    setting.press = ini.GetInt(section, pressKey(n), 0);
    // The same key is read twice, once as text and once as a number.
    setting.periodText = ini.GetString(section, periodKey(n), "");
    setting.period = ini.GetInt(section, periodKey(n), 0);
    setting.level = ini.GetInt(section, levelKey(n), 0);
    return setting;
}

bool WriteTriggerSetting(CIniFile& ini, int deviceIndex, int n, int press, int period, int level) {
    // One save: a click that reads the file in between finds the old setting or the new
    // one, never a pulse flag without its period.
    return ini.SetStrings(DeviceSection(deviceIndex), {{pressKey(n), std::to_string(press)},
                                                       {periodKey(n), std::to_string(period)},
                                                       {levelKey(n), std::to_string(level)}});
}

std::string ReadChannelName(const CIniFile& ini, int deviceIndex, int n) {
    return ini.GetString(DeviceSection(deviceIndex), nameKey(n), "");
}

bool WriteChannelName(CIniFile& ini, int deviceIndex, int n, const std::string& gbk) {
    return ini.SetString(DeviceSection(deviceIndex), nameKey(n), gbk);
}

ChannelNameCheck CheckChannelName(const std::string& utf8) {
    for (const char c : utf8) {
        // The cast stops UTF-8 bytes, which are negative as plain char, from counting as control
        // characters; a tab does count as one.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return ChannelNameCheck::LineBreak;
        }
    }
    // Length is judged first, and GbkWidth counts a character GBK lacks as 2 bytes. So 31 Chinese
    // characters (62 bytes) fit, while 32 are TooLong even if one of them has no GBK code.
    if (GbkWidth(utf8) > kChannelNameMaxBytes) {
        return ChannelNameCheck::TooLong;
    }
    if (!FitsGbk(utf8)) {
        return ChannelNameCheck::NotInGbk;
    }
    return ChannelNameCheck::Fits;
}
