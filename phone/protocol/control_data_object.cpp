/*
 * Holds one lazily created ControlDataObject in a function-local unique_ptr. The record accessors
 * check every index against the sixteen-entry array, and setText copies UTF-8 text into a record's
 * fixed text fields.
 */
#include "phone/protocol/control_data_object.h"

#include "phone/platform/user_defaults.h"
#include "phone/protocol/relay_frames.h"

#include <cstring>
#include <memory>

namespace {

std::unique_ptr<ControlDataObject>& sharedInstance() {
    static std::unique_ptr<ControlDataObject> instance;
    return instance;
}

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void ChannelRecord::setText(char (&field)[kTextFieldSize], std::string_view text) {
    std::size_t n = text.size();
    // Worked case: 42 three-byte characters fill bytes 0 to 125, and the 43rd starts at 126, so
    // text[127] is a continuation byte. n backs off to 126, and bytes 126 and 127 become NUL.
    if (n > kTextFieldSize - 1) {
        n = kTextFieldSize - 1;
        // Back off to the start of the character that straddles the limit.
        while (n > 0 && isUtf8Continuation(text[n])) {
            --n;
        }
    }
    std::memcpy(field, text.data(), n);
    // Zeroing the whole remainder leaves no bytes of an earlier, longer text behind.
    std::memset(field + n, 0, kTextFieldSize - n);
}

ControlDataObject* ControlDataObject::main() {
    return sharedInstance().get();
}

ControlDataObject* ControlDataObject::init() {
    if (!sharedInstance()) {
        sharedInstance() = std::make_unique<ControlDataObject>();
    }
    return sharedInstance().get();
}

// "MACIP" is read only here, so a value stored later reaches the model only through setServerIp.
ControlDataObject::ControlDataObject()
    : serverIp_(UserDefaults::standardUserDefaults().stringForKey(kModuleAddressKey)),
      serverPort_(relay::kDefaultModulePortText) {}

const std::string& ControlDataObject::serverPort() const {
    // A static empty string keeps the returned reference valid when no port is set.
    static const std::string kNone;
    return serverPort_ ? *serverPort_ : kNone;
}

ChannelRecord* ControlDataObject::getControlDataByIndex(long index) {
    return validIndex(index) ? &cbSwitch[static_cast<std::size_t>(index)] : nullptr;
}

const ChannelRecord* ControlDataObject::getControlDataByIndex(long index) const {
    return validIndex(index) ? &cbSwitch[static_cast<std::size_t>(index)] : nullptr;
}

void ControlDataObject::setControlDataByIndex(long index, const ChannelRecord& record) {
    if (validIndex(index)) {
        cbSwitch[static_cast<std::size_t>(index)] = record;
    }
}

void ControlDataObject::setRunStatus(long index, int status) {
    if (validIndex(index)) {
        cbSwitch[static_cast<std::size_t>(index)].beRun = status;
    }
}
