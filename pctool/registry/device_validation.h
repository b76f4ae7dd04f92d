// The checks the device dialog runs on 确定 before anything is written, in the order the
// user meets them: the tool's four original refusals, then ours for text the file cannot
// hold and for slave addresses that would reach the wrong boards.
#pragma once

#include "pctool/registry/device_list.h"

#include <string>

enum class DeviceDialogMode { Add = 0, Edit = 1 };

inline constexpr const char* kNameEmpty = "设备名称输入为空!";
inline constexpr const char* kAddressEmpty = "设备地址输入为空!";
inline constexpr const char* kComAddrEmpty = "设备通讯地址输入为空!";
inline constexpr const char* kNameTaken = "设备名称已经被占用了!";
// A character GBK lacks would be written as garbage into the file.
inline constexpr const char* kNameNotGbk = "设备名称含有无法保存的字符!";
inline constexpr const char* kAddressNotGbk = "设备地址含有无法保存的字符!";
// A line break inside a value would split it into lines of its own in the file.
inline constexpr const char* kLineBreak = "输入内容不能包含换行!";
// Slave 0 is the broadcast address (every board on the line obeys, none answers);
// 248..255 are reserved; anything else is no address at all.
inline constexpr const char* kComAddrRange = "设备通讯地址必须是1到247之间的整数!";

inline constexpr int kMinSlave = 1;
inline constexpr int kMaxSlave = 247;

// "" when the fields may be written; otherwise the message to show, the dialog staying
// open. Add mode also refuses a name already in `list`.
std::string ValidateDeviceFields(const DeviceFields& fields, DeviceDialogMode mode,
                                 const CDeviceList& list);
