#include "pctool/registry/device_list.h"

#include "pctool/platform/gbk_text.h"

#include "common/folders.h"
#include "common/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTag = "registry.device_list";

constexpr const char* kDeviceSection = "Device";
constexpr const char* kCountKey = "Count";
constexpr const char* kAutoLinkKey = "AutoLink";
constexpr const char* kSectionPrefix = "PLC";
constexpr const char* kNameKey = "Name";
constexpr const char* kAddressKey = "Address";
constexpr const char* kComModeKey = "ComMode";
constexpr const char* kComAddrKey = "ComAddr";
constexpr const char* kFastTimingKey = "FastTiming";
constexpr int kFastTimingOn = 1;
constexpr int kFastTimingOff = 0;
constexpr const char* kAutoLinkOn = "1";
constexpr const char* kAutoLinkOff = "0";
constexpr int kDefaultComMode = 0; // connects as serial
constexpr int kDefaultComAddr = 1;
// A damaged Count must not make the tool build millions of empty records; no real
// installation comes near this many boards.
constexpr int kMaxDevices = 10000;

constexpr const char* kBlanks = " \t";
// A configuration folder made for the file (zelkor started from the desktop menu on a
// fresh account) is the user's alone, as the XDG rules ask.
constexpr mode_t kFolderMode = 0700;

bool autoLinkOn(const std::string& value) {
    return !value.empty() && value != kAutoLinkOff;
}

} // namespace

std::string TrimDeviceText(const std::string& text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The list follows the file after every change, and the change's own error outlives the
// reload's success.
CDeviceList::Change CDeviceList::reloadAfter(Change result) {
    const std::string error = lastError_;
    LoadDevices();
    if (lastError_.empty()) {
        lastError_ = error;
    }
    return result;
}

std::string DeviceSection(int position) {
    return kSectionPrefix + std::to_string(position);
}

CDeviceList::CDeviceList() {
    ini_.SetFile(kFileName);
}

void CDeviceList::UseDirectory(const std::string& directory) {
    ini_.SetPath(directory + "/" + kFileName);
}

CDeviceList::Ensure CDeviceList::EnsureFileExists() {
    lastError_.clear();
    const std::string& file = path();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return Ensure::Existed;
    }
    if (errno != ENOENT) {
        // It is there but we may not read it: the boards in it are not ours to lose.
        lastError_ = file + " exists but cannot be read: " + std::strerror(errno);
        common::logLine(kTag, "%s", lastError_.c_str());
        return Ensure::Failed;
    }
    int created = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno == ENOENT) {
        const auto slash = file.rfind('/');
        if (slash != std::string::npos && slash > 0 &&
            common::makeFolders(file.substr(0, slash), kFolderMode)) {
            created = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
    }
    if (created < 0) {
        if (errno == EEXIST) {
            return Ensure::Existed;
        }
        lastError_ = "cannot create " + file + ": " + std::strerror(errno);
        common::logLine(kTag, "%s", lastError_.c_str());
        return Ensure::Failed;
    }
    close(created);
    return Ensure::Created;
}

bool CDeviceList::LoadDevices() {
    devices_.clear();
    lastError_.clear();
    if (!ini_.Load()) {
        lastError_ = ini_.LastError();
        return false;
    }
    int count = ini_.GetInt(kDeviceSection, kCountKey, 0);
    if (count > kMaxDevices) {
        common::logLine(kTag, "Count %d in %s is past any real list; reading %d boards", count,
                        path().c_str(), kMaxDevices);
        count = kMaxDevices;
    }
    for (int i = 1; i <= count; ++i) {
        const std::string section = DeviceSection(i);
        DeviceRecord record;
        record.name = Utf8FromGbkLossy(ini_.GetString(section, kNameKey, ""));
        record.address = Utf8FromGbkLossy(ini_.GetString(section, kAddressKey, ""));
        record.ComMode = ini_.GetInt(section, kComModeKey, kDefaultComMode);
        record.ComAddr = ini_.GetInt(section, kComAddrKey, kDefaultComAddr);
        record.fastTiming = ini_.GetInt(section, kFastTimingKey, kFastTimingOff) != 0;
        devices_.push_back(std::move(record));
    }
    return true;
}

int CDeviceList::FindDevice(const std::string& name, DeviceRecord* record) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].name == name) {
            if (record != nullptr) {
                *record = devices_[i];
            }
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool CDeviceList::DeviceExists(const std::string& name) const {
    return FindDevice(name) != 0;
}

bool CDeviceList::ReadAutoLink() {
    lastError_.clear();
    if (!ini_.Load()) {
        lastError_ = ini_.LastError();
        return false;
    }
    return autoLinkOn(ini_.GetString(kDeviceSection, kAutoLinkKey, ""));
}

std::optional<bool> CDeviceList::ToggleAutoLink() {
    lastError_.clear();
    if (!ini_.Load()) {
        lastError_ = ini_.LastError();
        return std::nullopt;
    }
    const bool on = !autoLinkOn(ini_.GetString(kDeviceSection, kAutoLinkKey, ""));
    if (!ini_.SetString(kDeviceSection, kAutoLinkKey, on ? kAutoLinkOn : kAutoLinkOff)) {
        lastError_ = ini_.LastError();
        return std::nullopt;
    }
    return on;
}

CDeviceList::Change CDeviceList::writeDevice(int position, const DeviceFields& fields) {
    const auto name = GbkFromUtf8(TrimDeviceText(fields.name));
    const auto address = GbkFromUtf8(TrimDeviceText(fields.address));
    if (!name || !address) {
        lastError_ = "the name or address has characters GBK cannot hold";
        common::logLine(kTag, "%s", lastError_.c_str());
        return Change::Failed;
    }
    const std::string section = DeviceSection(position);
    // The key is absent = off; written only when it says something new or had been there.
    const bool hadFastTiming = !ini_.GetString(section, kFastTimingKey, "").empty();
    const bool written =
        ini_.SetString(section, kNameKey, *name) &&
        ini_.SetString(section, kAddressKey, *address) &&
        ini_.SetInt(section, kComModeKey, fields.comMode) &&
        ini_.SetString(section, kComAddrKey, TrimDeviceText(fields.comAddr)) &&
        (!(fields.fastTiming || hadFastTiming) ||
         ini_.SetInt(section, kFastTimingKey, fields.fastTiming ? kFastTimingOn : kFastTimingOff));
    if (!written) {
        lastError_ = ini_.LastError();
        return Change::Failed;
    }
    return Change::Done;
}

CDeviceList::Change CDeviceList::AddDevice(const DeviceFields& fields) {
    if (!LoadDevices()) {
        return Change::Failed;
    }
    const int count = static_cast<int>(devices_.size());
    // A section under the new number can only be left over (a board the Windows tool
    // hid by deleting another, or an add cut short): the new board must not inherit its
    // channel names and trigger settings.
    while (ini_.DeleteSection(DeviceSection(count + 1))) {
    }
    Change result = writeDevice(count + 1, fields);
    if (result == Change::Done && !ini_.SetInt(kDeviceSection, kCountKey, count + 1)) {
        lastError_ = ini_.LastError();
        result = Change::Failed;
    }
    return reloadAfter(result);
}

CDeviceList::Change CDeviceList::resolve(int position, const std::string& expectedName) {
    if (!LoadDevices()) {
        return Change::Failed;
    }
    if (position < 1 || position > static_cast<int>(devices_.size()) ||
        devices_[static_cast<std::size_t>(position - 1)].name != expectedName) {
        lastError_ = "no board \"" + expectedName + "\" at position " + std::to_string(position);
        common::logLine(kTag, "%s: nothing changed", lastError_.c_str());
        return Change::NotFound;
    }
    return Change::Done;
}

CDeviceList::Change CDeviceList::EditDevice(int position, const std::string& expectedName,
                                            const DeviceFields& fields) {
    Change result = resolve(position, expectedName);
    if (result != Change::Done) {
        return result;
    }
    result = writeDevice(position, fields);
    return reloadAfter(result);
}

CDeviceList::Change CDeviceList::DeleteDevice(int position, const std::string& expectedName) {
    Change result = resolve(position, expectedName);
    if (result != Change::Done) {
        return result;
    }
    const int count = static_cast<int>(devices_.size());
    ini_.DeleteSection(DeviceSection(position));
    // The boards behind move up one place in the list, so their sections move down one
    // number, whole: every key a board has (channel names, trigger settings, keys of
    // later versions) goes with it.
    for (int k = position + 1; k <= count; ++k) {
        ini_.RenameSection(DeviceSection(k), DeviceSection(k - 1));
    }
    if (!ini_.SetInt(kDeviceSection, kCountKey, count - 1)) {
        lastError_ = ini_.LastError();
        result = Change::Failed;
    }
    return reloadAfter(result);
}
