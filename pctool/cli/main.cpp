// zelkor-cli: a scriptable Modbus master for Zelkor's relay boards, on the tool's own
// link and board operations. Each run opens the link, performs one command under the
// link lock, prints the result and closes the link.
#include "pctool/cli/zelkor_cli_options.h"
#include "pctool/modbus/board_operations.h"
#include "pctool/modbus/logic_record.h"
#include "pctool/modbus/modbus_link.h"
#include "pctool/registry/device_list.h"
#include "pctool/registry/device_validation.h"

#include "common/folders.h"
#include "common/log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using C = ZelkorCliOptions::Command;
using Clock = std::chrono::steady_clock;

constexpr int kOutputs = 16;
constexpr int kBaud = 9600;
constexpr int kTcpPort = 5000; // a Wi-Fi board's address in the file has no port: always 5000
constexpr int kWifiMode = 1;
// The texts the tool shows when the link cannot be opened.
constexpr const char* kTcpConnectFailed = "连接wifi设备出错！";
constexpr const char* kSerialOpenFailed = "连接设备出错！";
constexpr const char* kOutputReadFailed = "no valid reply to the output read (register 16)";
// Under $XDG_CONFIG_HOME: where the menu's zelkor (started with --config-dir) keeps its list.
constexpr const char* kMenuConfigSubfolder = "zelkor";

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

void printOutputs(std::uint16_t word) {
    for (int k = 0; k < kOutputs; ++k) {
        std::printf("DO%d: %s\n", k + 1, ((word >> k) & 1) != 0 ? "closed" : "open");
    }
}

// Reads the outputs and shows them: for status, and after a command that changed them.
int showOutputs(CModbusLink& link, std::mutex& lock, std::uint8_t slave) {
    const auto word = readOutputs(link, lock, slave);
    if (!word) {
        return failWith(kOutputReadFailed);
    }
    printOutputs(*word);
    return 0;
}

ClockBlock localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return ClockBlock{
        static_cast<std::uint16_t>(t.tm_year + 1900), static_cast<std::uint8_t>(t.tm_mon + 1),
        static_cast<std::uint8_t>(t.tm_mday),         static_cast<std::uint8_t>(t.tm_hour),
        static_cast<std::uint8_t>(t.tm_min),          static_cast<std::uint8_t>(t.tm_sec)};
}

int runCommand(const ZelkorCliOptions& o, CModbusLink& link, std::mutex& lock) {
    const auto slave = static_cast<std::uint8_t>(o.slave);
    switch (o.command) {
    case C::Status:
        return showOutputs(link, lock, slave);
    case C::On:
    case C::Off: {
        const OperationResult r =
            switchOutput(link, lock, slave, o.output - 1, o.command == C::On, PulseSetting{});
        if (!r.ok) {
            return failWith(resultText(r));
        }
        return showOutputs(link, lock, slave);
    }
    case C::AllOn:
    case C::AllOff: {
        const OperationResult r = setAllOutputs(link, lock, slave, o.command == C::AllOn);
        if (!r.ok) {
            return failWith(resultText(r));
        }
        return showOutputs(link, lock, slave);
    }
    case C::Pulse: {
        PulseSetting pulse;
        pulse.press = true;
        pulse.mode = o.level;
        pulse.cycle = o.period;
        // The board's answer to a pulse is not looked at: it fails only when it could
        // not be sent. Then where the outputs stand now.
        const OperationResult r = switchOutput(link, lock, slave, o.output - 1, true, pulse);
        if (!r.ok) {
            return failWith(resultText(r));
        }
        return showOutputs(link, lock, slave);
    }
    case C::Info: {
        DeviceInfo info;
        const OperationResult r = readDeviceInfo(link, lock, slave, info);
        if (!r.ok) {
            return failWith(r.message);
        }
        std::printf("%s\n", info.statusLine().c_str());
        return 0;
    }
    case C::SetClock: {
        ClockBlock block = localNow();
        if (o.clock) {
            block = ClockBlock{static_cast<std::uint16_t>(o.clock->year),
                               static_cast<std::uint8_t>(o.clock->month),
                               static_cast<std::uint8_t>(o.clock->day),
                               static_cast<std::uint8_t>(o.clock->hour),
                               static_cast<std::uint8_t>(o.clock->minute),
                               static_cast<std::uint8_t>(o.clock->second)};
        }
        const OperationResult r = syncDeviceTime(link, lock, slave, block);
        std::fprintf(r.ok ? stdout : stderr, "%s\n", r.message.c_str());
        return r.ok ? 0 : 1;
    }
    case C::ClearLogic: {
        const OperationResult r = clearDeviceLogic(link, lock, slave);
        std::fprintf(r.ok ? stdout : stderr, "%s\n", r.message.c_str());
        return r.ok ? 0 : 1;
    }
    case C::Devices:
        break; // answered from the file before any link is opened
    case C::LogicList: {
        std::vector<LogicRecord> records;
        const OperationResult r = uploadLogic(link, lock, slave, records, {}, {});
        // As the logic list shows the table: the used slots from the first, up to the
        // first free one. A board's rows after a free slot are not records of its list.
        const std::size_t used = logicCount(records);
        for (std::size_t i = 0; i < used; ++i) {
            const auto columns = logicListColumns(static_cast<int>(i), records[i]);
            std::printf("%s\t%s\t%s\t%s\t%s\n", columns[0].c_str(), columns[1].c_str(),
                        columns[2].c_str(), columns[3].c_str(), columns[4].c_str());
        }
        if (!r.message.empty()) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        return r.ok ? 0 : 1;
    }
    }
    return 1;
}

// The folder zelkor keeps devconfig.ini in when started from the desktop menu:
// $XDG_CONFIG_HOME/zelkor, or ~/.config/zelkor when that is unset, empty or not absolute
// (as the base directory rules say). "" when neither is known.
std::string menuConfigFolder() {
    const std::string base = common::xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    return base.empty() ? base : base + "/" + kMenuConfigSubfolder;
}

// Only a file that is not there at all: one we may not look at is still the one meant.
bool absent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The list of devconfig.ini as the tool loads it; the file is only read. Without
// --config-dir the working directory's file, as for the tool; when there is none there, or
// one without boards (zelkor started there once makes an empty one), the file of the
// menu's zelkor, so that the boards set up there can be named.
bool loadDevices(const ZelkorCliOptions& o, CDeviceList& list) {
    if (o.configDir) {
        list.UseDirectory(*o.configDir);
    } else if (absent(list.path()) || (list.LoadDevices() && list.devices().empty())) {
        const std::string menu = menuConfigFolder();
        if (!menu.empty() && !absent(menu + "/" + CDeviceList::kFileName)) {
            list.UseDirectory(menu);
        }
    }
    if (!list.LoadDevices()) {
        std::fprintf(stderr, "zelkor-cli: %s\n", list.lastError().c_str());
        return false;
    }
    return true;
}

const char* modeName(int comMode) {
    switch (comMode) {
    case 1:
        return "wifi";
    case 2:
        return "rs485";
    case 3:
        return "rs232";
    default:
        return nullptr;
    }
}

int listDevices(const ZelkorCliOptions& o) {
    CDeviceList list;
    if (!loadDevices(o, list)) {
        return 1;
    }
    int position = 0;
    for (const auto& d : list.devices()) {
        const char* mode = modeName(d.ComMode);
        std::printf("%d\t%s\t%s\t%s\t%d\n", ++position, d.name.c_str(),
                    mode != nullptr ? mode : std::to_string(d.ComMode).c_str(), d.address.c_str(),
                    d.ComAddr);
    }
    return 0;
}

// Fills the transport and slave of `o` from the board named --device. false: the reason
// is on stderr.
bool resolveDevice(ZelkorCliOptions& o) {
    CDeviceList list;
    if (!loadDevices(o, list)) {
        return false;
    }
    DeviceRecord d;
    if (list.FindDevice(*o.deviceName, &d) == 0) {
        std::fprintf(stderr, "zelkor-cli: no board named \"%s\" in %s\n", o.deviceName->c_str(),
                     list.path().c_str());
        return false;
    }
    // A file edited by hand may hold any number; slave 0 would reach every board on the
    // line and others none of this one.
    if (d.ComAddr < kMinSlave || d.ComAddr > kMaxSlave) {
        std::fprintf(stderr,
                     "zelkor-cli: board \"%s\" has communication address %d in %s; it must "
                     "be %d to %d\n",
                     d.name.c_str(), d.ComAddr, list.path().c_str(), kMinSlave, kMaxSlave);
        return false;
    }
    o.slave = d.ComAddr;
    // --fast turns it on whatever the file says; the file can only add it.
    o.fast = o.fast || d.fastTiming;
    if (d.ComMode == kWifiMode) {
        o.tcpHost = d.address;
        o.tcpPort = kTcpPort;
    } else {
        o.serialPort = d.address; // empty counts as "1", as in the tool
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ZelkorCliParse parsed = parseZelkorCli(args);
    if (parsed.helpRequested) {
        std::fputs(zelkorCliUsage(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "zelkor-cli: %s\n\n%s", parsed.error.c_str(), zelkorCliUsage());
        return 2;
    }
    ZelkorCliOptions o = *parsed.options;
    if (!o.verbose) {
        common::setLogSink([](const std::string&, const std::string&) {});
    }
    if (o.command == C::Devices) {
        return listDevices(o);
    }
    if (o.deviceName && !resolveDevice(o)) {
        return 1;
    }

    CModbusLink link;
    link.setFastTiming(o.fast);
    std::mutex lock; // the link lock; this process has one user of the link
    // With --fast a request's line waits and goes out together with its reply's: a
    // reply-driven transaction takes less time than writing a line to the terminal, and
    // the time printed is to be the board's, not our printing's.
    struct HeldRequest {
        std::chrono::system_clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<HeldRequest> heldRequest;
    const auto traceLine = [](std::chrono::system_clock::time_point at, const char* direction,
                              const std::uint8_t* data, std::size_t length, const char* elapsed) {
        std::fprintf(stderr, "%s %-8s %s%s\n", common::timeStamp(at).c_str(), direction,
                     length == 0 ? "(nothing)" : common::toHex(data, length).c_str(), elapsed);
    };
    const auto writeHeldRequest = [&heldRequest, &traceLine] {
        if (heldRequest) {
            traceLine(heldRequest->at, "sent", heldRequest->bytes.data(), heldRequest->bytes.size(),
                      "");
            heldRequest.reset();
        }
    };
    if (o.verbose) {
        // Each reply line says how long after its request it was read: the board's
        // fixed wait (or, with --fast, none) plus the reply's own time. Two decimals: a
        // reply-driven transaction takes well under a millisecond.
        link.setTrace([&, fast = o.fast](const char* direction, const std::uint8_t* data,
                                         std::size_t length) {
            const auto at = std::chrono::system_clock::now();
            const bool reply = std::string(direction) != "sent";
            // A request that went out is always followed by its reply's line.
            if (!reply && fast && length > 0) {
                heldRequest = HeldRequest{at, {data, data + length}};
                return;
            }
            char elapsed[64] = "";
            if (reply) {
                std::snprintf(elapsed, sizeof elapsed, "  (%.2f ms after the request)",
                              link.traceElapsed().count());
            }
            writeHeldRequest();
            traceLine(at, direction, data, length, elapsed);
        });
    }
    if (o.tcpHost) {
        if (link.ConnectTcp(*o.tcpHost, o.tcpPort) == 0) {
            return failWith(std::string(kTcpConnectFailed) + " " + *o.tcpHost + ":" +
                            std::to_string(o.tcpPort) + ": " + link.tcpConnectError());
        }
        link.tcpMode = 1;
    } else if (link.OpenSerial(*o.serialPort, kBaud) == 0) {
        // The reason names the port's path (a COM number's too).
        return failWith(std::string(kSerialOpenFailed) + " " + link.serialOpenErrorText());
    }

    const auto start = Clock::now();
    const int status = runCommand(o, link, lock);
    writeHeldRequest();
    if (o.verbose) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::fprintf(stderr, "%s took %lld ms\n", common::timeStamp().c_str(),
                     static_cast<long long>(ms));
    }
    link.Close();
    return status;
}
