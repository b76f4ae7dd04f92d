// The phone's single in-memory model: the sixteen channel records, the TCP server
// endpoint, the device id and the channel the settings screen is editing. Every screen,
// the TCP link and the store read and write it directly, all on the main thread, so it
// has no lock. It keeps nothing on disk itself: the store loads and saves it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One channel, a plain fixed-size record that is copied whole.
struct ChannelRecord {
    static constexpr std::size_t kTextFieldSize = 128;

    char name[kTextFieldSize];     // "通道N", rebuilt by the store on every load
    char nickName[kTextFieldSize]; // the user's name for the channel, shown on the pad
    std::int32_t time;             // pulse keep time in seconds
    std::int32_t beTrigger;        // 1 = pulse (momentary) channel, 0 = on/off channel
    std::int32_t beRun;            // last known state in direct mode; never stored on disk

    // Copies text into one of the two text fields. Text that does not fit in 127 bytes
    // is cut at the last whole UTF-8 character, so the field always ends in a NUL and
    // never holds half a character.
    static void setText(char (&field)[kTextFieldSize], std::string_view text);
};

class ControlDataObject {
public:
    static constexpr std::size_t kRecordCount = 16;
    static constexpr std::int64_t kDefaultDeviceID = 1;
    static constexpr const char* kModuleAddressKey = "MACIP";
    // The module's MAC as 12 lower-case hex digits, stored by the server settings and
    // provisioning, read by the pad's relay mode.
    static constexpr const char* kModuleMacKey = "MacAdress";

    // The single instance, or nullptr before init() created it.
    static ControlDataObject* main();
    // Creates the single instance on the first call; later calls return it.
    static ControlDataObject* init();

    // A fresh model: serverIp from the "MACIP" user default (absent when never stored),
    // port "5000", device id 1, every record zero.
    ControlDataObject();

    // Direct access to a record; nullptr for an index outside 0..15.
    ChannelRecord* getControlDataByIndex(long index);
    const ChannelRecord* getControlDataByIndex(long index) const;
    // Copies a whole record into place; an index outside 0..15 is ignored.
    void setControlDataByIndex(long index, const ChannelRecord& record);
    // Sets beRun of one record; an index outside 0..15 is ignored.
    void setRunStatus(long index, int status);

    const std::optional<std::string>& serverIp() const { return serverIp_; }
    void setServerIp(std::optional<std::string> ip) { serverIp_ = std::move(ip); }
    // The port as decimal text, empty when there is none. None and empty are kept apart
    // all the same: the store writes back what it read, NULL or an empty text.
    const std::string& serverPort() const;
    bool hasServerPort() const { return serverPort_.has_value(); }
    void setServerPort(std::optional<std::string> port) { serverPort_ = std::move(port); }
    std::int64_t deviceID() const { return deviceID_; }
    void setDeviceID(std::int64_t id) { deviceID_ = id; }
    std::int64_t showIndex() const { return showIndex_; }
    void setShowIndex(std::int64_t index) { showIndex_ = index; }

private:
    static bool validIndex(long index) {
        return index >= 0 && static_cast<std::size_t>(index) < kRecordCount;
    }

    std::array<ChannelRecord, kRecordCount> cbSwitch{};
    std::int64_t showIndex_ = 0;
    std::optional<std::string> serverIp_;
    std::optional<std::string> serverPort_;
    std::int64_t deviceID_ = kDefaultDeviceID;
};
