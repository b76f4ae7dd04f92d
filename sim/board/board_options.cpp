/*
 * Reads the simulator's command line into BoardOptions. Each flag sets a field, and each option's
 * text goes through its own parser, range-checked against the board's limits, before OptionReader
 * sets the outcome and any error message. A run that would open no link at all (TCP off with
 * neither --pty nor --serial) is turned into a usage error afterwards. usage holds the matching
 * help text.
 */
#include "sim/board/board_options.h"

#include "sim/support/ipv4_endpoint.h"

#include <array>
#include <optional>

namespace sim::board {

namespace {

// The count register has one byte for the tool: 0..255, so that counts above the 100
// slots and the ones that read as negative (0x80 up) can be shown to it.
constexpr long kMaxReportedCount = UINT8_MAX;
// "1.0": two printable ASCII characters around a dot, shown by the tool as "%c.%c".
constexpr std::size_t kFirmwareTextLength = 3;
constexpr char kFirmwareDot = '.';
// Printable ASCII without the space: '!' through '~'.
constexpr char kFirstPrintable = '!';
constexpr char kLastPrintable = '~';

bool printable(char c) {
    return c >= kFirstPrintable && c <= kLastPrintable;
}

std::optional<std::array<std::uint8_t, 2>> parseFirmware(const std::string& v) {
    // Exactly character, dot, character: "1.0" gives the bytes of '1' and '0', while "10", "1.05"
    // and "1. " are refused.
    if (v.size() != kFirmwareTextLength || v[1] != kFirmwareDot || !printable(v[0]) ||
        !printable(v[2])) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(v[0]),
                                       static_cast<std::uint8_t>(v[2])};
}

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
           "  --fault MODE          none, silent[:REG], silent:record:I, late[:MS], bad-crc,\n"
           "                        exception, extra[:N], split[:MS], wrong-slave\n"
           "                        (default none)\n"
           "  -v, --verbose         log every frame in and out in hex\n"
           "  -h, --help            show this text\n"
           "Signals: SIGUSR1 steps the fault none -> silent -> late -> bad-crc ->\n"
           "exception -> extra -> split -> wrong-slave -> none, SIGUSR2 clears it,\n"
           "SIGINT/SIGTERM stop.\n";
}

BoardOptions::Parsed BoardOptions::parse(int argc, const char* const* argv) {
    Parsed parsed;
    BoardOptions& o = parsed.options;
    OptionReader reader;
    // Flags take no value; --no-tcp turns off the TCP server, which is on by default.
    reader.flag({"-v", "--verbose"}, [&o] { o.verbose = true; });
    reader.flag({"--pty"}, [&o] { o.pty = true; });
    reader.flag({"--no-tcp"}, [&o] { o.tcp = false; });
    reader.option("--listen", into(o.listenAddress, parseIpv4));
    reader.option("--tcp-port", into(o.tcpPort, parsePort));
    // The parser gives nothing for an empty device name, as for any value it rejects.
    reader.option("--serial", into(o.serialDevice, [](const std::string& v) {
                      return v.empty() ? std::nullopt : std::optional<std::string>(v);
                  }));
    reader.option("--slave", into(o.board.address, [](const std::string& v) {
                      // Bounded by kFirstSlave and kLastSlave, the 1..247 of the help text.
                      return parseInteger(v, kFirstSlave, kLastSlave);
                  }));
    reader.option("--firmware", into(o.board.firmware, parseFirmware));
    reader.option("--records", into(o.board.sampleRecords, [](const std::string& v) {
                      // At most one sample record per slot: 0..kRecordSlots, which the help text
                      // gives as 100.
                      return parseInteger(v, 0, static_cast<long>(kRecordSlots));
                  }));
    reader.option("--report-count", into(o.board.reportedCount, [](const std::string& v) {
                      return parseInteger(v, 0, kMaxReportedCount);
                  }));
    // Takes any text BoardFault::parse accepts, so the fault's own range checks apply here.
    reader.option("--fault", into(o.fault, BoardFault::parse));
    parsed.outcome = reader.read(argc, argv, parsed.error);
    // Checked only when the reader asked to run, so any other outcome of the reader, and its
    // message, stands as it was.
    if (parsed.outcome == CommandLineOutcome::Run && !o.tcp && !o.pty && !o.serialDevice) {
        parsed.outcome = CommandLineOutcome::UsageError;
        parsed.error = "--no-tcp leaves no link: add --pty or --serial";
    }
    return parsed;
}

} // namespace sim::board
