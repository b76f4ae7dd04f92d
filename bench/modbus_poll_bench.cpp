// zelkor-poll-bench: what the monitor's poll costs against the board simulator, over
// TCP and over a pseudo-terminal serial line. One cycle is what the monitor thread
// does: one read of the output register under the link lock, then a 100 ms pause.
//
// The board's waits are fixed, so a cycle cannot be shorter than its floor:
//   TCP:    80 ms wait + the reply's arrival + 100 ms pause
//   serial: 100 ms wait + the read rule (the reply, then 100 ms without a byte, since
//           the read asks for more than a 2-register reply holds) + 100 ms pause
// The figure printed is the median cycle over the floor (target <= 1.03), and the CPU
// the process used over the wall time of the loop (target <= 1 % of a core): the
// receive watchdog and the serial read must sleep, not spin.
#include "bench/board_simulator_child.h"
#include "pctool/modbus/board_operations.h"
#include "pctool/modbus/modbus_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCycles = 30;
constexpr auto kMonitorPause = 100ms;
constexpr auto kTcpWait = CModbusLink::kReadWaitTcp;
constexpr auto kSerialWait = CModbusLink::kReadWaitSerial;
constexpr auto kSerialGap = 100ms;
constexpr double kTargetRatio = 1.03;
constexpr double kTargetCpu = 0.01;
constexpr std::uint8_t kSlave = 1;

struct Result {
    double medianCycleMs = 0;
    double meanCycleMs = 0;
    double cpuShare = 0;
    int failures = 0;
};

Result pollLoop(CModbusLink& link) {
    std::mutex lock;
    Result r;
    std::vector<double> cycles;
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < kCycles; ++i) {
        const auto cycleStart = Clock::now();
        if (!readOutputs(link, lock, kSlave)) {
            ++r.failures;
        }
        std::this_thread::sleep_for(kMonitorPause);
        cycles.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - cycleStart).count());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.meanCycleMs = wall * 1000 / kCycles;
    std::sort(cycles.begin(), cycles.end());
    r.medianCycleMs = cycles[cycles.size() / 2];
    r.cpuShare = (processCpuSeconds() - cpuBefore) / wall;
    return r;
}

// The ratio is taken on the median cycle: on a shared virtual machine a cycle now and
// then loses tens of milliseconds to the host (the same stall shows in a bare sleep),
// which says nothing about the link. The mean is printed beside it.
void report(const char* name, const Result& r, double floorMs) {
    const double ratio = r.medianCycleMs / floorMs;
    std::printf("  %-7s cycle median %6.1f ms (mean %6.1f)  floor %6.1f ms  ratio %.3f "
                "(target <= %.2f) %s  CPU %.2f %% (target <= %.0f %%) %s  failed reads %d\n",
                name, r.medianCycleMs, r.meanCycleMs, floorMs, ratio, kTargetRatio,
                ratio <= kTargetRatio ? "met" : "MISSED", r.cpuShare * 100, kTargetCpu * 100,
                r.cpuShare <= kTargetCpu ? "met" : "MISSED", r.failures);
}

} // namespace

int main() {
    BoardSimulatorChild sim(BOARD_SIM_PATH);
    if (!sim.ok()) {
        std::fprintf(stderr, "zelkor-board-sim said: %s\n", sim.startupLine().c_str());
        return 1;
    }
    const std::string port = std::to_string(sim.tcpPort());
    const std::string& pty = sim.ptyPath();
    std::printf("zelkor-poll-bench: %d monitor cycles (DO read + %lld ms pause) per link\n",
                kCycles, static_cast<long long>(kMonitorPause.count()));

    // The reply's own time is left out of the floors: on loopback and on a pty it is
    // well under a millisecond, which only makes the floors stricter.
    {
        CModbusLink link;
        if (link.ConnectTcp("127.0.0.1", std::atoi(port.c_str())) == 0) {
            std::fprintf(stderr, "cannot connect to the simulator\n");
            return 1;
        }
        link.tcpMode = 1;
        const Result r = pollLoop(link);
        link.Close();
        report("TCP", r,
               std::chrono::duration<double, std::milli>(kTcpWait + kMonitorPause).count());
    }
    {
        CModbusLink link;
        if (link.OpenSerial(pty, 9600) == 0) {
            std::fprintf(stderr, "cannot open %s\n", pty.c_str());
            return 1;
        }
        const Result r = pollLoop(link);
        link.Close();
        report("serial", r,
               std::chrono::duration<double, std::milli>(kSerialWait + kSerialGap + kMonitorPause)
                   .count());
    }
    return 0;
}
