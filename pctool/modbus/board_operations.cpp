#include "pctool/modbus/board_operations.h"

#include "pctool/modbus/modbus_frames.h"

#include "common/log.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr const char* kTag = "board-ops";

using namespace std::chrono_literals;

constexpr int kOutputCount = 16;
constexpr std::uint16_t kAllClosed = 0xFFFF;
constexpr std::uint16_t kAllOpen = 0x0000;
constexpr std::uint16_t kClearLogicValue = 1;

// Two registers even where one byte is used: the board answers reads of its 16-bit
// registers in pairs.
constexpr std::uint16_t kPairOfRegisters = 2;
constexpr std::uint16_t kClockRegisters = 8;
constexpr std::size_t kClockBlockSize = 8;

constexpr int kDownloadReplyLength = 12;

constexpr const char* kReadClockFailed = "读时间出错!";
constexpr const char* kReadAddressFailed = "读设备地址出错!";
constexpr const char* kReadRecordCountFailed = "读设备记录条数出错!";
constexpr const char* kReadFirmwareFailed = "读固件版本出错!";
constexpr const char* kSyncTimeOk = "同步时间成功!";
constexpr const char* kSyncTimeFailed = "同步时间失败!";
constexpr const char* kClearLogicOk = "清空设备逻辑成功!";
constexpr const char* kClearLogicFailed = "清空设备逻辑失败!";
constexpr const char* kReadLogicCountFailed = "读逻辑数出错!";
constexpr const char* kUploadFailed = "上传失败!";
constexpr const char* kDownloadFailed = "下载失败!";

// Reply data bytes of a read; large enough for the 8 clock registers.
using ReadData = std::array<std::uint8_t, 2 * kClockRegisters>;

// The data bytes each read uses, and so the fewest a reply must carry: the DO word and
// the firmware's two characters, the clock's seven bytes, one byte of the address and of
// the record count.
constexpr std::size_t kOutputWordBytes = 2;
constexpr std::size_t kClockBytes = 7;
constexpr std::size_t kAddressBytes = 1;
constexpr std::size_t kLogicCountBytes = 1;
constexpr std::size_t kFirmwareBytes = 2;

bool readPair(CModbusLink& link, std::uint8_t slave, std::uint16_t reg, ReadData& data,
              std::size_t used) {
    return link.ReadRegisters(slave, reg, kPairOfRegisters, data.data(), used) > 0;
}

std::uint16_t lowFirst(const ReadData& data) {
    return static_cast<std::uint16_t>(data[0] + 256 * data[1]);
}

int signedByte(std::uint8_t b) {
    return static_cast<std::int8_t>(b);
}

// The firmware register holds two ASCII characters. Printed raw, a zero byte would end the
// text early and a byte above 0x7F would be half a GBK character on the status line.
char versionCharacter(std::uint8_t b) {
    constexpr std::uint8_t kFirstPrintable = 0x20;
    constexpr std::uint8_t kLastPrintable = 0x7E;
    return b >= kFirstPrintable && b <= kLastPrintable ? static_cast<char>(b) : '?';
}

std::string format(const char* fmt, int a) {
    char text[32];
    std::snprintf(text, sizeof text, fmt, a);
    return text;
}

void report(const std::function<void(int, int)>& progress, int position, int maximum) {
    if (progress) {
        progress(position, maximum);
    }
}

bool stopped(const std::function<bool()>& stop) {
    return stop && stop();
}

OperationResult succeeded(std::string message = "") {
    return {true, std::move(message), OperationCause::None};
}

OperationResult failed(OperationCause cause, std::string message = "") {
    return {false, std::move(message), cause};
}

// A write transaction's result: any reply byte confirms it; otherwise the link says
// whether the request ever left.
OperationResult writeOutcome(const CModbusLink& link, int received, const char* ok = "",
                             const char* notOk = "") {
    if (received > 0) {
        return succeeded(ok);
    }
    return failed(link.lastRequestSent() ? OperationCause::WriteUnconfirmed
                                         : OperationCause::WriteNotSent,
                  notOk);
}

} // namespace

std::string resultText(const OperationResult& result) {
    if (!result.message.empty()) {
        return result.message;
    }
    switch (result.cause) {
    case OperationCause::None:
        return "";
    case OperationCause::Refused:
        return "refused: nothing was sent";
    case OperationCause::ReadFailed:
        return "no valid reply to the read; nothing written";
    case OperationCause::WriteNotSent:
        return "the request could not be sent; nothing written";
    case OperationCause::WriteUnconfirmed:
        return "the write was sent but the board did not confirm it; it may have been applied";
    }
    return "";
}

OperationResult switchOutput(CModbusLink& link, std::mutex& lock, std::uint8_t slave, int output,
                             bool on, const PulseSetting& pulse) {
    if (output < 0 || output >= kOutputCount) {
        return failed(OperationCause::Refused);
    }
    const std::lock_guard<std::mutex> hold(lock);
    if (pulse.press) {
        // A pulse channel is never switched through register 16: the board times the
        // pulse itself. Level and period are bytes on the wire, as the settings store them.
        link.PulseOutput(slave, static_cast<std::uint8_t>(output),
                         static_cast<std::uint8_t>(pulse.mode),
                         static_cast<std::uint8_t>(pulse.cycle));
        return link.lastRequestSent() ? succeeded() : failed(OperationCause::WriteNotSent);
    }
    ReadData data{};
    if (!readPair(link, slave, modbus::kRegisterOutputs, data, kOutputWordBytes)) {
        // Writing a word we did not read would switch every other output too.
        return failed(OperationCause::ReadFailed);
    }
    std::uint16_t word = lowFirst(data);
    const auto bit = static_cast<std::uint16_t>(1u << output);
    word = on ? static_cast<std::uint16_t>(word | bit) : static_cast<std::uint16_t>(word & ~bit);
    return writeOutcome(link, link.WriteRegister(slave, modbus::kRegisterOutputs, word));
}

OperationResult setAllOutputs(CModbusLink& link, std::mutex& lock, std::uint8_t slave, bool close) {
    const std::lock_guard<std::mutex> hold(lock);
    return writeOutcome(
        link, link.WriteRegister(slave, modbus::kRegisterOutputs, close ? kAllClosed : kAllOpen));
}

std::optional<std::uint16_t> readOutputs(CModbusLink& link, std::mutex& lock, std::uint8_t slave) {
    const std::lock_guard<std::mutex> hold(lock);
    ReadData data{};
    if (!readPair(link, slave, modbus::kRegisterOutputs, data, kOutputWordBytes)) {
        return std::nullopt;
    }
    return lowFirst(data);
}

std::string DeviceInfo::statusLine() const {
    return clock + ",通讯地址:" + address + ",逻辑数:" + count + ",固件版本:" + version;
}

OperationResult readDeviceInfo(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                               DeviceInfo& out) {
    const std::lock_guard<std::mutex> hold(lock);
    DeviceInfo info;
    ReadData data{};
    if (link.ReadRegistersSlow(slave, modbus::kRegisterClock, kClockRegisters, data.data(),
                               kClockBytes) <= 0) {
        return failed(OperationCause::ReadFailed, kReadClockFailed);
    }
    char clock[96];
    std::snprintf(clock, sizeof clock, "设备时间 %d-%d-%d %d:%d:%d", lowFirst(data), data[2],
                  data[3], data[4], data[5], data[6]);
    info.clock = clock;

    data = {};
    if (!readPair(link, slave, modbus::kRegisterAddress, data, kAddressBytes)) {
        return failed(OperationCause::ReadFailed, kReadAddressFailed);
    }
    info.address = format("%d", signedByte(data[0]));

    data = {};
    if (!readPair(link, slave, modbus::kRegisterLogicCount, data, kLogicCountBytes)) {
        return failed(OperationCause::ReadFailed, kReadRecordCountFailed);
    }
    info.count = format("%d", signedByte(data[0]));

    data = {};
    if (!readPair(link, slave, modbus::kRegisterFirmware, data, kFirmwareBytes)) {
        return failed(OperationCause::ReadFailed, kReadFirmwareFailed);
    }
    info.version = std::string{versionCharacter(data[0]), '.', versionCharacter(data[1])};

    out = std::move(info);
    return succeeded();
}

OperationResult syncDeviceTime(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                               const ClockBlock& clock) {
    // The spare eighth byte is overwritten by the 0x10 variant's CRC and never sent.
    const std::array<std::uint8_t, kClockBlockSize> block{
        static_cast<std::uint8_t>(clock.year & 0xFF),
        static_cast<std::uint8_t>(clock.year >> 8),
        clock.month,
        clock.day,
        clock.hour,
        clock.minute,
        clock.second,
        0};
    const std::lock_guard<std::mutex> hold(lock);
    return writeOutcome(link,
                        link.WriteRegisters(slave, modbus::kRegisterClock, block.data(),
                                            static_cast<int>(block.size())),
                        kSyncTimeOk, kSyncTimeFailed);
}

OperationResult clearDeviceLogic(CModbusLink& link, std::mutex& lock, std::uint8_t slave) {
    const std::lock_guard<std::mutex> hold(lock);
    return writeOutcome(
        link, link.WriteRegisterSlow(slave, modbus::kRegisterClearLogic, kClearLogicValue),
        kClearLogicOk, kClearLogicFailed);
}

std::optional<int> readLogicCount(CModbusLink& link, std::mutex& lock, std::uint8_t slave) {
    const std::lock_guard<std::mutex> hold(lock);
    ReadData data{};
    if (!readPair(link, slave, modbus::kRegisterLogicCount, data, kLogicCountBytes)) {
        return std::nullopt;
    }
    return signedByte(data[0]);
}

OperationResult uploadLogic(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                            std::vector<LogicRecord>& out,
                            const std::function<void(const LogicRecord&)>& dump,
                            const std::function<void(int, int)>& progress,
                            const std::function<bool()>& stop) {
    out.clear();
    std::unique_lock<std::mutex> hold(lock);
    ReadData data{};
    if (!readPair(link, slave, modbus::kRegisterLogicCount, data, kLogicCountBytes)) {
        return failed(OperationCause::ReadFailed, kReadLogicCountFailed);
    }
    const int reported = signedByte(data[0]);
    // The table has 100 slots. A board that reports more gets its first 100 read: they
    // are real records, and refusing would show the user none of them.
    const int count = std::clamp(reported, 0, static_cast<int>(kLogicTableSize));
    if (reported > count) {
        common::logLine(kTag, "the board reports %d records; reading the first %d", reported,
                        count);
    }
    const int maximum = count + 1;
    report(progress, 0, maximum);

    OperationResult result = succeeded();
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (stopped(stop)) {
            common::logLine(kTag, "upload stopped after %d of %d records", i, count);
            break;
        }
        const auto request = buildLogicReadRequest(i);
        // A fresh record each time: a reply cut short must not be completed with the
        // previous record's bytes.
        LogicRecord reply;
        const int received =
            link.ExchangeBlock(request.data(), static_cast<int>(request.size()), kUploadRecordWait,
                               reply.bytes.data(), static_cast<int>(reply.bytes.size()));
        // A request that did not go out fails like a record that did not come.
        if (!link.lastRequestSent()) {
            result = {true, kUploadFailed, OperationCause::WriteNotSent};
            break;
        }
        // Only a whole record is one: a silent serial board gives 0 bytes, and a record
        // made of zeros or of a part would go to the table and the dump as real.
        if (received < static_cast<int>(reply.bytes.size())) {
            common::logLine(kTag, "record %d: %d of %zu bytes came", i, std::max(received, 0),
                            reply.bytes.size());
            result = {true, kUploadFailed, OperationCause::ReadFailed};
            break;
        }
        if (dump) {
            dump(reply);
        }
        out.push_back(reply);
        report(progress, i, maximum);
    }
    hold.unlock();
    report(progress, maximum, maximum);
    return result;
}

OperationResult downloadLogic(CModbusLink& link, std::mutex& lock, std::uint8_t /*slave*/,
                              const std::vector<LogicRecord>& records,
                              const std::function<void(int, int)>& progress,
                              const std::function<bool()>& stop) {
    const int count = static_cast<int>(logicCount(records));
    const int maximum = count + 1;
    report(progress, 0, maximum);
    std::unique_lock<std::mutex> hold(lock);
    std::array<std::uint8_t, kDownloadReplyLength> reply{};
    OperationResult result = succeeded();
    for (int i = 0; i < count; ++i) {
        if (stopped(stop)) {
            common::logLine(kTag,
                            "download stopped after %d of %d records; the board keeps its "
                            "older records from index %d on",
                            i, count, i);
            result = failed(OperationCause::WriteNotSent);
            break;
        }
        const auto frame = buildLogicWriteRequest(i, records[static_cast<std::size_t>(i)]);
        const int received =
            link.ExchangeBlock(frame.data(), static_cast<int>(frame.size()), kDownloadRecordWait,
                               reply.data(), static_cast<int>(reply.size()));
        if (!link.lastRequestSent()) {
            result = failed(OperationCause::WriteNotSent, kDownloadFailed);
            break;
        }
        if (received < 0) {
            result = failed(OperationCause::WriteUnconfirmed, kDownloadFailed);
            break;
        }
        if (received == 0) {
            // Boards store a record without always answering, so this is no failure; but
            // a board that is gone looks the same, and the log is where that shows.
            common::logLine(kTag, "record %d: sent, no acknowledgement from the board", i);
        }
        report(progress, i + 1, maximum);
    }
    hold.unlock();
    report(progress, maximum, maximum);
    return result;
}
