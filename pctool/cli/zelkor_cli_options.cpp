/*
 * Turns zelkor-cli's argument words into checked ZelkorCliOptions, or into an error text, before
 * any board is reached. parseZelkorCli walks the arguments once, taking option values and
 * collecting the other words. It then requires exactly one way of naming a board (none for
 * devices) and picks the command from the first word. Next it checks that command's word count and
 * converts each argument with number or parseClock against its range. A failed result carries only
 * the error; a help request carries only its flag.
 */
#include "pctool/cli/zelkor_cli_options.h"

// The pulse limits only: the options parse with no file behind them.
#include "pctool/registry/channel_settings.h"

#include <charconv>
#include <cstdio>

namespace {

constexpr int kOutputs = 16;
constexpr int kMaxPort = 65535;
constexpr int kMaxSlave = 255;
constexpr int kMinYear = 2000; // the clock's year is two bytes; older dates mean a typo
constexpr int kMaxYear = 2255;

// Only the whole text may form the number, within [low, high], as from_chars reads it (a leading
// minus is allowed, '+' is not). "12" gives 12; "12x" stops short of the end and fails; "" fails.
// A value outside the range fails, and so does one too large for int, where ec reports
// result_out_of_range.
std::optional<int> number(const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// A result with neither options nor the help flag, which main reports as a usage error with exit
// code 2.
ZelkorCliParse fail(std::string why) {
    ZelkorCliParse r;
    r.error = std::move(why);
    return r;
}

// YYYY-MM-DDTHH:MM:SS, a real calendar date.
std::optional<ZelkorCliOptions::Clock> parseClock(const std::string& text) {
    ZelkorCliOptions::Clock c{};
    char tail = 0;
    // The trailing %c catches anything after the seconds. "2024-05-01T10:00:00Z" converts seven
    // fields and is refused; a text with fewer than six numbers is refused as well.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &c.year, &c.month, &c.day, &c.hour,
                    &c.minute, &c.second, &tail) != 6) {
        return std::nullopt;
    }
    // February gets 29 days in this table, and the leap test below refuses the 29th in other
    // years. 2023-02-29 fails, while 2024-02-29 passes, and so does 2000-02-29, since 2000 divides
    // by 400.
    static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
    if (c.year < kMinYear || c.year > kMaxYear || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > kDaysIn[c.month - 1] || (c.month == 2 && c.day == 29 && !leap) || c.hour > 23 ||
        c.minute > 59 || c.second > 59 || c.hour < 0 || c.minute < 0 || c.second < 0) {
        return std::nullopt;
    }
    return c;
}

} // namespace

const char* zelkorCliUsage() {
    return "usage: zelkor-cli (--tcp HOST[:PORT] | --serial PORT) [--slave N] [--fast] [-v] "
           "COMMAND\n"
           "       zelkor-cli [--config-dir DIR] --device NAME [--fast] [-v] COMMAND\n"
           "       zelkor-cli [--config-dir DIR] devices\n"
           "\n"
           "Talks to a Modbus relay board with up to 16 outputs, as Zelkor does.\n"
           "\n"
           "commands:\n"
           "  status                 the sixteen outputs, \"DO<n>: closed\" or \"DO<n>: open\"\n"
           "  on N, off N            close or open output N (1-16)\n"
           "  all-on, all-off        close or open every output\n"
           "  pulse N LEVEL PERIOD   the board's pulse on output N: LEVEL 0 (low) or 1 (high),\n"
           "                         PERIOD 1-255 seconds\n"
           "  info                   the board's clock, address, record count and firmware\n"
           "  set-clock [YYYY-MM-DDTHH:MM:SS]\n"
           "                         set the board's clock (default: now, local time)\n"
           "  clear-logic            erase the board's timer records\n"
           "  logic-list             read and list the board's timer records\n"
           "  devices                list the boards of devconfig.ini in file order, one a line:\n"
           "                         position, name, mode (wifi, rs485, rs232 or the file's\n"
           "                         number), address, slave, separated by tabs\n"
           "\n"
           "options:\n"
           "  --tcp HOST[:PORT]      a Wi-Fi board (port 5000 by default)\n"
           "  --serial PORT          a board on a serial line: a number n for /dev/ttyS(n-1),\n"
           "                         a name under /dev (ttyUSB0), or a device path such\n"
           "                         as /dev/ttyUSB0 or a /dev/serial/by-id/ link\n"
           "  --device NAME          a board of devconfig.ini: its mode, address and slave\n"
           "                         address come from the file, which is only read\n"
           "  --config-dir DIR       the folder of devconfig.ini (default: the working\n"
           "                         directory, as for Zelkor; when it has no devconfig.ini,\n"
           "                         that of zelkor started from the desktop menu,\n"
           "                         $XDG_CONFIG_HOME/zelkor or ~/.config/zelkor: a rule of\n"
           "                         zelkor-cli's own)\n"
           "  --slave N              the board's communication address, 0-255 (default 1)\n"
           "  --fast                 end each transaction as soon as the board's whole reply\n"
           "                         is there, the fixed wait as the upper bound (a --device\n"
           "                         board with FastTiming=1 in devconfig.ini has it anyway)\n"
           "  -v, --verbose          print every frame in hex and each transaction's time\n"
           "  --help                 show this text\n";
}

ZelkorCliParse parseZelkorCli(const std::vector<std::string>& args) {
    ZelkorCliOptions o;
    bool slaveGiven = false;
    std::vector<std::string> words;
    // Options may come before, between or after the command words. A repeated option overwrites
    // the earlier value, except that naming two different kinds of board is refused further down.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--tcp" || a == "--serial" || a == "--slave" ||
                                a == "--device" || a == "--config-dir";
        // This check comes before the option is handled, so each args[++i] below has a value to
        // read.
        if (takesValue && i + 1 >= args.size()) {
            return fail(a + " needs a value");
        }
        // Help returns at once and ignores the words after it; an error found earlier in the list
        // is still returned first.
        if (a == "--help" || a == "-h") {
            ZelkorCliParse r;
            r.helpRequested = true;
            return r;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--tcp") {
            std::string host = args[++i];
            if (const auto colon = host.rfind(':'); colon != std::string::npos) {
                const auto port = number(host.substr(colon + 1), 1, kMaxPort);
                if (!port) {
                    return fail("--tcp takes HOST or HOST:PORT with a port from 1 to 65535");
                }
                o.tcpPort = *port;
                host.resize(colon);
            }
            // ":502" leaves an empty host, which is refused here.
            if (host.empty()) {
                return fail("--tcp needs a host");
            }
            o.tcpHost = host;
        } else if (a == "--serial") {
            o.serialPort = args[++i];
        } else if (a == "--device") {
            o.deviceName = args[++i];
        } else if (a == "--config-dir") {
            o.configDir = args[++i];
            if (o.configDir->empty()) {
                return fail("--config-dir needs a folder");
            }
        } else if (a == "--slave") {
            slaveGiven = true;
            const auto slave = number(args[++i], 0, kMaxSlave);
            if (!slave) {
                return fail("--slave must be a number from 0 to 255");
            }
            o.slave = *slave;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) {
        return fail("no command given");
    }
    // Counts how many ways of naming a board were given: --tcp, --serial and --device each add
    // one.
    const int boards = static_cast<int>(o.tcpHost.has_value()) +
                       static_cast<int>(o.serialPort.has_value()) +
                       static_cast<int>(o.deviceName.has_value());
    // devices only reads the file, so it accepts --config-dir and -v but not a board, --slave or
    // --fast.
    if (words[0] == "devices") {
        if (boards != 0 || slaveGiven || o.fast) {
            return fail("devices reads devconfig.ini only: it takes no board");
        }
    } else if (boards != 1) {
        return fail("give the board as one of --tcp HOST, --serial PORT or --device NAME");
    }
    if (o.deviceName && slaveGiven) {
        return fail("--device takes the slave address from devconfig.ini: no --slave with it");
    }

    using C = ZelkorCliOptions::Command;
    const std::string& cmd = words[0];
    // Both counts include the command word itself: pulse N LEVEL PERIOD is four words, and
    // set-clock takes one or two.
    std::size_t minWords = 1;
    std::size_t maxWords = 1;
    if (cmd == "status") {
        o.command = C::Status;
    } else if (cmd == "on" || cmd == "off") {
        o.command = cmd == "on" ? C::On : C::Off;
        minWords = maxWords = 2;
    } else if (cmd == "all-on") {
        o.command = C::AllOn;
    } else if (cmd == "all-off") {
        o.command = C::AllOff;
    } else if (cmd == "pulse") {
        o.command = C::Pulse;
        minWords = maxWords = 4;
    } else if (cmd == "info") {
        o.command = C::Info;
    } else if (cmd == "set-clock") {
        o.command = C::SetClock;
        maxWords = 2;
    } else if (cmd == "clear-logic") {
        o.command = C::ClearLogic;
    } else if (cmd == "logic-list") {
        o.command = C::LogicList;
    } else if (cmd == "devices") {
        o.command = C::Devices;
    } else {
        return fail("unknown command " + cmd);
    }
    if (words.size() < minWords || words.size() > maxWords) {
        return fail("wrong number of arguments for " + cmd);
    }
    // words[1] exists here, because on, off and pulse all demand at least two words.
    if (o.command == C::On || o.command == C::Off || o.command == C::Pulse) {
        const auto output = number(words[1], 1, kOutputs);
        if (!output) {
            return fail("the output must be a number from 1 to 16");
        }
        o.output = *output;
    }
    // Both values are converted before either is checked, so a single message covers a bad level,
    // a bad period or both. Their limits come from channel_settings.h.
    if (o.command == C::Pulse) {
        const auto level = number(words[2], kPulseLevelLow, kPulseLevelHigh);
        const auto period = number(words[3], kPulsePeriodMin, kPulsePeriodMax);
        if (!level || !period) {
            return fail("pulse takes LEVEL 0 or 1 and PERIOD 1-255 seconds");
        }
        o.level = *level;
        o.period = *period;
    }
    // Without a time, clock stays empty and main takes the local time when the command runs.
    if (o.command == C::SetClock && words.size() == 2) {
        o.clock = parseClock(words[1]);
        if (!o.clock) {
            return fail("the time must be YYYY-MM-DDTHH:MM:SS, a real date from 2000 on");
        }
    }
    ZelkorCliParse r;
    r.options = o;
    return r;
}
