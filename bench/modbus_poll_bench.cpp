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
#include "pctool/modbus/board_operations.h"
#include "pctool/modbus/modbus_link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCycles = 30;
constexpr auto kMonitorPause = 100ms;
constexpr auto kTcpWait = 80ms;
constexpr auto kSerialWait = 100ms;
constexpr auto kSerialGap = 100ms;
constexpr double kTargetRatio = 1.03;
constexpr double kTargetCpu = 0.01;
constexpr std::uint8_t kSlave = 1;

// The scheduler's own account of the process's run time: exact, where the tick-sampled
// figures of getrusage charge a whole tick to a process that happens to wake on one.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The simulator as a child, its start-up line read from a pipe.
struct Simulator {
    pid_t pid = -1;
    std::string line;

    explicit Simulator(const char* path) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            // Its connection log would interleave with the figures.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, STDERR_FILENO);
            }
            ::close(fds[0]);
            ::close(fds[1]);
            execl(path, path, "--listen", "127.0.0.1", "--tcp-port", "0", "--pty",
                  static_cast<char*>(nullptr));
            std::perror("exec zelkor-board-sim");
            _exit(127);
        }
        ::close(fds[1]);
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        ::close(fds[0]);
    }
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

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
    const double cpuBefore = cpuSeconds();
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
    r.cpuShare = (cpuSeconds() - cpuBefore) / wall;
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
    Simulator sim(BOARD_SIM_PATH);
    std::smatch m;
    const std::regex tcp("TCP [0-9.]+:([0-9]+)");
    const std::regex serial("serial (/[^ ,]+)");
    std::string port;
    std::string pty;
    if (std::regex_search(sim.line, m, tcp)) {
        port = m[1];
    }
    if (std::regex_search(sim.line, m, serial)) {
        pty = m[1];
    }
    if (port.empty() || pty.empty()) {
        std::fprintf(stderr, "zelkor-board-sim said: %s\n", sim.line.c_str());
        return 1;
    }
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
