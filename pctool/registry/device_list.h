// The list of relay boards in devconfig.ini, and the flows that add, edit and delete
// them. The file keeps the Windows tool's form (GBK, CRLF, [Device] Count and AutoLink,
// one [PLC<n>] section per board in list order, n from 1 without gaps); the records here
// hold UTF-8. Boards are named by their 1-based position in the list (the tree's order),
// with the name the caller saw there to check against, because names need not be unique.
//
// Owner: the main frame (and zelkor-cli, read only). Not thread-safe: one owner, on the
// thread that shows the tree. No Qt.
#pragma once

#include "pctool/registry/ini_file.h"

#include <optional>
#include <string>
#include <vector>

// One registered board. Name and address are whole (a long host name or a
// /dev/serial/by-id/... path is never cut), UTF-8.
struct DeviceRecord {
    std::string name;
    std::string address; // ComMode 1: host or IPv4 address; 2, 3: COM number or device path
    int ComMode = 0;     // 1 Wi-Fi (TCP), 2 RS485, 3 RS232; 0 when absent (connects as serial)
    int ComAddr = 1;     // Modbus slave address
    // FastTiming, a key of ours the Windows tool ignores: 1 ends each transaction as soon
    // as the board's reply is whole; absent or 0, the fixed waits.
    bool fastTiming = false;
};

// What the device dialog hands back on 确定: the texts as typed (UTF-8) and the mode of
// the checked radio button.
struct DeviceFields {
    std::string name;
    std::string address;
    std::string comAddr;
    int comMode = 1;
    bool fastTiming = false; // the 快速通讯 box
};

class CDeviceList {
public:
    static constexpr const char* kFileName = "devconfig.ini";

    // The file is devconfig.ini in the process's working directory.
    CDeviceList();

    // devconfig.ini in `directory` instead (--config-dir).
    void UseDirectory(const std::string& directory);
    const std::string& path() const { return ini_.GetPath(); }

    enum class Ensure { Existed, Created, Failed };
    // Creates an empty file when none exists. A file that exists is never touched, even
    // when it cannot be read. Failed: the reason is logged and in lastError().
    Ensure EnsureFileExists();

    // Loads the file and rebuilds the list from Count and PLC1..PLC<Count>. false when the
    // file cannot be read: the list is then empty and the reason in lastError().
    bool LoadDevices();
    const std::vector<DeviceRecord>& devices() const { return devices_; }

    // 1-based position of the first board with exactly this name (and a copy of it in
    // *record when given); 0 when none.
    int FindDevice(const std::string& name, DeviceRecord* record = nullptr) const;
    bool DeviceExists(const std::string& name) const;

    // "AutoLink" of [Device] as just read from the file: on unless empty or "0".
    bool ReadAutoLink();
    // On -> writes "0", off -> writes "1". The new flag, or nullopt when the file could
    // not be read or written (nothing changed; lastError() says why).
    std::optional<bool> ToggleAutoLink();

    enum class Change {
        Done,
        NotFound, // the position no longer holds the expected name: nothing written
        Failed    // the file could not be read or written: lastError() says why
    };
    // Appends the board as PLC<Count+1> and raises Count; a section left over under that
    // number is removed first, so the new board inherits none of its keys. The fields
    // must have passed ValidateDeviceFields; texts are stored without their outer blanks
    // (reading drops them anyway), names and addresses in GBK, the communication address
    // as typed. FastTiming is written only for a board that has it on, or had the key
    // (then 0), so the files of boards that never used it stay as the Windows tool
    // writes them.
    Change AddDevice(const DeviceFields& fields);
    // Rewrites the board at `position` if that position still holds `expectedName`.
    Change EditDevice(int position, const std::string& expectedName, const DeviceFields& fields);
    // Deletes the board at `position` if it still holds `expectedName`; the sections of
    // the boards behind it move down one number, each with all its lines in order, and
    // Count goes down by one.
    Change DeleteDevice(int position, const std::string& expectedName);

    // The file's engine, for the keys other parts keep per board (channel names, trigger
    // settings). LoadDevices leaves it loaded.
    CIniFile& ini() { return ini_; }

    const std::string& lastError() const { return lastError_; }

private:
    Change resolve(int position, const std::string& expectedName);
    Change writeDevice(int position, const DeviceFields& fields);
    Change reloadAfter(Change result);

    CIniFile ini_;
    std::vector<DeviceRecord> devices_;
    std::string lastError_;
};

// The section of the board at a 1-based position: "PLC<position>".
std::string DeviceSection(int position);

// A dialog text without its outer blanks and tabs: the file drops them on reading, so
// they are neither checked nor stored. Line breaks stay, for the checks to refuse.
std::string TrimDeviceText(const std::string& text);
