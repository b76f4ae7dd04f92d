// What the console, the monitor and zelkor-cli ask of a relay board: each operation is
// one or more transactions of CModbusLink (or the timer-record block frames), run under
// the link lock from before the first request to after the last reply, so that a
// monitor poll never falls between the steps of a command. The lock is released on
// every path.
//
// Results carry the tool's own message text (UTF-8) instead of showing it: the caller
// decides how. An empty message means the tool shows nothing for that outcome. Each
// result also says which step failed, so that a caller with no message of the tool's to
// show can still say what became of the board.
#pragma once

#include "pctool/modbus/logic_record.h"
#include "pctool/modbus/modbus_link.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The board needs this long to fetch a timer record from its store and answer, and to
// store one and acknowledge: the fixed wait after each block frame.
inline constexpr std::chrono::milliseconds kUploadRecordWait{150};
inline constexpr std::chrono::milliseconds kDownloadRecordWait{100};

// The step of an operation that failed.
enum class OperationCause {
    None,             // nothing failed
    Refused,          // the arguments were refused: nothing was sent
    ReadFailed,       // a read got no valid reply: nothing was written after it
    WriteNotSent,     // a request could not be sent: the board got nothing
    WriteUnconfirmed, // a request went out but no reply came: the board may have applied it
};

struct OperationResult {
    bool ok = false;
    std::string message;
    OperationCause cause = OperationCause::None;
};

// One line saying what happened: the tool's message when the result carries one, else
// the text of its cause ("" when nothing failed).
std::string resultText(const OperationResult& result);

// A channel's trigger settings (DO%d_Press, DO%d_PMode, DO%d_PCycle).
struct PulseSetting {
    bool press = false; // pulse mode: a click sends the pulse function and nothing else
    int mode = 0;       // output level of the pulse, 0 low, 1 high
    int cycle = 1;      // period in seconds, 1..255
};

// Switches DO(output + 1), output 0..15. In pulse mode only the pulse goes out (its reply
// is not looked at: it fails only when it could not be sent); otherwise the DO word is
// read, the bit set or cleared and the word written back. A failed read writes nothing.
// No message on any path; the cause says which step failed.
OperationResult switchOutput(CModbusLink& link, std::mutex& lock, std::uint8_t slave, int output,
                             bool on, const PulseSetting& pulse);
// Closes (0xFFFF) or opens (0x0000) every output. No message.
OperationResult setAllOutputs(CModbusLink& link, std::mutex& lock, std::uint8_t slave, bool close);
// The monitor's poll: the DO word (bit k = DO(k+1), 1 = closed), or nothing when the read
// failed and the previous word should stay shown.
std::optional<std::uint16_t> readOutputs(CModbusLink& link, std::mutex& lock, std::uint8_t slave);

struct DeviceInfo {
    std::string clock;   // "设备时间 Y-M-D h:m:s"
    std::string address; // signed decimal
    std::string count;   // signed decimal
    std::string version; // "a.b", each character printable ASCII or "?"
    // The panel's status line: the four texts joined by ",通讯地址:", ",逻辑数:",
    // ",固件版本:", no blanks added.
    std::string statusLine() const;
};
// Clock, address, record count and firmware version, in this order; the first failed
// read ends the sequence with its message and leaves `out` untouched.
OperationResult readDeviceInfo(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                               DeviceInfo& out);

struct ClockBlock {
    std::uint16_t year;
    std::uint8_t month, day, hour, minute, second;
};
// "同步时间成功!" / "同步时间失败!".
OperationResult syncDeviceTime(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                               const ClockBlock& clock);
// Erases every timer rule on the board: "清空设备逻辑成功!" / "清空设备逻辑失败!".
OperationResult clearDeviceLogic(CModbusLink& link, std::mutex& lock, std::uint8_t slave);
// The board's record count (a signed byte, so 0x80 and above read negative).
std::optional<int> readLogicCount(CModbusLink& link, std::mutex& lock, std::uint8_t slave);

// Reads the board's timer rules into `out` (cleared first). `dump` sees every record as
// it arrives (the tool writes them to its dump file); `progress` gets (position,
// maximum); either may be empty.
// - count read fails: ok false, "读逻辑数出错!", no record requested;
// - negative count: no record; above kLogicTableSize: only the first 100 are read;
// - a record whose reply is not a whole record (fewer than 64 bytes, silence included):
//   "上传失败!", the records before it kept, ok true.
// `stop`, when given, is asked before each record: true ends the transfer there (the
// records read so far kept, no message), so that a program that exits does not sit out
// the rest of a 15-second transfer.
OperationResult uploadLogic(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                            std::vector<LogicRecord>& out,
                            const std::function<void(const LogicRecord&)>& dump,
                            const std::function<void(int, int)>& progress,
                            const std::function<bool()>& stop = {});
// Writes the used records (logicCount(records): the leading in-use ones, at most 100) as
// the board's records 0, 1, ...; a failed record (not sent, or a failed receive): ok
// false, "下载失败!", the rest not sent. A board may store a record without answering,
// so silence is no failure; it is logged. The block frames carry no slave address;
// `slave` is there for symmetry. `stop` as for uploadLogic: the records not yet sent stay
// unsent, ok false, no message.
OperationResult downloadLogic(CModbusLink& link, std::mutex& lock, std::uint8_t slave,
                              const std::vector<LogicRecord>& records,
                              const std::function<void(int, int)>& progress,
                              const std::function<bool()>& stop = {});
