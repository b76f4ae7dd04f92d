// zelkor-reference-master: reads the output register (16, 2 registers) of a relay board a
// number of times with the reference master and prints each transaction's time and the
// median. zelkor-poll-bench runs it as a process beside zelkor-cli; by hand it shows what
// a standard master gets from a board or the simulator.
//
//   zelkor-reference-master (--tcp HOST:PORT | --serial PATH) [--slave N] [--count N]
//
// Exit status: 0 when every read was answered, 1 when one failed or the link did not
// open, 2 for a bad command line.
#include "bench/reference_master.h"

#include "pctool/modbus/modbus_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: zelkor-reference-master (--tcp HOST:PORT | --serial PATH) [--slave N] [--count N]\n"
    "Reads register 16 (2 registers) N times (default 1) from slave N (default 1) and\n"
    "prints each transaction's time and the median.\n";

constexpr std::uint16_t kRegisterCount = 2;
constexpr int kMaxSlave = 247;
constexpr int kMaxTransactions = 1000000;

struct Options {
    std::optional<std::string> tcp;
    std::optional<std::string> serial;
    int slave = 1;
    int count = 1;
};

std::optional<int> parseNumber(const std::string& text, int low, int high) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

std::optional<Options> parse(int argc, char** argv, bool& help) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
            return o;
        }
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (arg == "--tcp") {
            o.tcp = value;
        } else if (arg == "--serial") {
            o.serial = value;
        } else if (arg == "--slave" || arg == "--count") {
            const auto n = arg == "--slave" ? parseNumber(value, 1, kMaxSlave)
                                            : parseNumber(value, 1, kMaxTransactions);
            if (!n) {
                return std::nullopt;
            }
            (arg == "--slave" ? o.slave : o.count) = *n;
        } else {
            return std::nullopt;
        }
    }
    if (o.tcp.has_value() == o.serial.has_value()) {
        return std::nullopt;
    }
    return o;
}

double toMs(ReferenceMaster::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Options> o = parse(argc, argv, help);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!o) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    ReferenceMaster master;
    std::string error;
    bool opened = false;
    if (o->tcp) {
        const std::size_t colon = o->tcp->rfind(':');
        const auto port = colon == std::string::npos
                              ? std::nullopt
                              : parseNumber(o->tcp->substr(colon + 1), 1, 65535);
        if (!port) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        opened = master.openTcp(o->tcp->substr(0, colon), *port, error);
    } else {
        opened = master.openSerial(*o->serial, error);
    }
    if (!opened) {
        std::fprintf(stderr, "zelkor-reference-master: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> times;
    int failed = 0;
    for (int i = 1; i <= o->count; ++i) {
        std::uint8_t data[2 * kRegisterCount] = {};
        const ReferenceMaster::Result r = master.readHoldingRegisters(
            static_cast<std::uint8_t>(o->slave), modbus::kRegisterOutputs, kRegisterCount, data);
        if (!r.ok) {
            ++failed;
            std::printf("transaction %d: failed after %.3f ms: %s\n", i, toMs(r.time),
                        r.error.c_str());
            continue;
        }
        times.push_back(toMs(r.time));
        // The output word as the board sends it: low byte first.
        std::printf("transaction %d: %.3f ms, outputs %04X\n", i, times.back(),
                    static_cast<unsigned>(data[0] | data[1] << 8));
    }
    master.close();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::printf("median %.3f ms over %zu answered of %d\n", times[times.size() / 2],
                    times.size(), o->count);
    }
    return failed == 0 ? 0 : 1;
}
