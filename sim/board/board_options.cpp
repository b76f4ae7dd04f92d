#include "sim/board/board_options.h"

#include "sim/support/ipv4_endpoint.h"

#include <set>

namespace sim::board {

namespace {

// Modbus unicast addresses; 0 is the broadcast and 248 up are reserved.
constexpr long kFirstSlave = 1;
constexpr long kLastSlave = 247;
// The count register has one byte for the tool: 0..255, so that counts above the 100
// slots and the ones that read as negative (0x80 up) can be shown to it.
constexpr long kMaxReportedCount = UINT8_MAX;
// "1.0": two printable ASCII characters around a dot, shown by the tool as "%c.%c".
constexpr std::size_t kFirmwareTextLength = 3;
constexpr char kFirmwareDot = '.';
constexpr char kFirstPrintable = '!';
constexpr char kLastPrintable = '~';

BoardOptions::Parsed usageError(std::string error) {
    BoardOptions::Parsed parsed;
    parsed.outcome = CommandLineOutcome::UsageError;
    parsed.error = std::move(error);
    return parsed;
}

bool printable(char c) {
    return c >= kFirstPrintable && c <= kLastPrintable;
}

const std::set<std::string> kFlags = {"-h", "--help", "-v", "--verbose", "--pty", "--no-tcp"};
const std::set<std::string> kValued = {"--listen",   "--tcp-port", "--serial",       "--slave",
                                       "--firmware", "--records",  "--report-count", "--fault"};

} // namespace

std::string BoardOptions::usage() {
    return "usage: zelkor-board-sim [options]\n"
           "A simulated 16-output Modbus RTU relay board.\n"
           "  --listen ADDR         IPv4 address of the TCP server (default 0.0.0.0)\n"
           "  --tcp-port PORT       TCP port (default 5000, 0 = any free)\n"
           "  --no-tcp              no TCP server (serial only)\n"
           "  --pty                 serve a new pseudo-terminal; its path is printed\n"
           "  --serial DEVICE       serve a serial device at 9600 8N1 (e.g. /dev/ttyUSB0)\n"
           "  --slave N             slave address 1..247 (default 1)\n"
           "  --firmware C.C        firmware version, two characters (default 1.0)\n"
           "  --records N           start with N sample timer records, 0..100 (default 0)\n"
           "  --report-count N      count register says N (0..255) whatever is stored\n"
           "  --fault MODE          none, silent, late[:MS], bad-crc, exception, extra[:N],\n"
           "                        split[:MS] (default none)\n"
           "  -v, --verbose         log every frame in and out in hex\n"
           "  -h, --help            show this text\n"
           "Signals: SIGUSR1 steps the fault none -> silent -> late -> bad-crc ->\n"
           "exception -> extra -> split -> none, SIGUSR2 clears it, SIGINT/SIGTERM stop.\n";
}

BoardOptions::Parsed BoardOptions::parse(int argc, const char* const* argv) {
    Parsed parsed;
    BoardOptions& o = parsed.options;
    ArgReader args(argc, argv);
    while (!args.atEnd()) {
        const std::string option(args.nextOption());
        if (kFlags.contains(option)) {
            if (args.hasUnusedInlineValue()) {
                return usageError(option + " takes no value");
            }
            if (option == "-h" || option == "--help") {
                parsed.outcome = CommandLineOutcome::Help;
                return parsed;
            }
            if (option == "--pty") {
                o.pty = true;
            } else if (option == "--no-tcp") {
                o.tcp = false;
            } else {
                o.verbose = true;
            }
            continue;
        }
        if (!kValued.contains(option)) {
            return usageError("unknown option " + option);
        }
        const std::optional<std::string> value = args.value();
        if (!value) {
            return usageError(option + " needs a value");
        }
        const std::string bad = "bad value for " + option + ": \"" + *value + "\"";
        if (option == "--listen") {
            const auto address = parseIpv4(*value);
            if (!address) {
                return usageError(bad);
            }
            o.listenAddress = *address;
        } else if (option == "--tcp-port") {
            const auto port = parsePort(*value);
            if (!port) {
                return usageError(bad);
            }
            o.tcpPort = *port;
        } else if (option == "--serial") {
            if (value->empty()) {
                return usageError(bad);
            }
            o.serialDevice = *value;
        } else if (option == "--slave") {
            const auto slave = parseInteger(*value, kFirstSlave, kLastSlave);
            if (!slave) {
                return usageError(bad);
            }
            o.board.address = static_cast<std::uint8_t>(*slave);
        } else if (option == "--firmware") {
            const std::string& v = *value;
            if (v.size() != kFirmwareTextLength || v[1] != kFirmwareDot || !printable(v[0]) ||
                !printable(v[2])) {
                return usageError(bad);
            }
            o.board.firmware = {static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[2])};
        } else if (option == "--records") {
            const auto n = parseInteger(*value, 0, static_cast<long>(kRecordSlots));
            if (!n) {
                return usageError(bad);
            }
            o.board.sampleRecords = static_cast<std::size_t>(*n);
        } else if (option == "--report-count") {
            const auto n = parseInteger(*value, 0, kMaxReportedCount);
            if (!n) {
                return usageError(bad);
            }
            o.board.reportedCount = static_cast<std::uint8_t>(*n);
        } else {
            const auto fault = BoardFault::parse(*value);
            if (!fault) {
                return usageError(bad);
            }
            o.fault = *fault;
        }
    }
    if (!o.tcp && !o.pty && !o.serialDevice) {
        return usageError("--no-tcp leaves no link: add --pty or --serial");
    }
    return parsed;
}

} // namespace sim::board
