#include "pctool/registry/device_validation.h"

#include "pctool/platform/gbk_text.h"

namespace {

bool hasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// A whole number written in digits alone (leading zeros are still that number, as the
// tool reads it), 1..247.
bool isSlaveAddress(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const auto first = text.find_first_not_of('0');
    if (first == std::string::npos || text.size() - first > 3) {
        return false;
    }
    int value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value >= kMinSlave && value <= kMaxSlave;
}

} // namespace

std::string ValidateDeviceFields(const DeviceFields& fields, DeviceDialogMode mode,
                                 const CDeviceList& list) {
    // Blanks alone are no text at all: the file would read them back as empty.
    const std::string name = TrimDeviceText(fields.name);
    const std::string address = TrimDeviceText(fields.address);
    const std::string comAddr = TrimDeviceText(fields.comAddr);
    if (name.empty()) {
        return kNameEmpty;
    }
    if (address.empty()) {
        return kAddressEmpty;
    }
    if (comAddr.empty()) {
        return kComAddrEmpty;
    }
    if (mode == DeviceDialogMode::Add && list.DeviceExists(name)) {
        return kNameTaken;
    }
    if (hasLineBreak(name) || hasLineBreak(address) || hasLineBreak(comAddr)) {
        return kLineBreak;
    }
    if (!FitsGbk(name)) {
        return kNameNotGbk;
    }
    if (!FitsGbk(address)) {
        return kAddressNotGbk;
    }
    if (!isSlaveAddress(comAddr)) {
        return kComAddrRange;
    }
    return "";
}
