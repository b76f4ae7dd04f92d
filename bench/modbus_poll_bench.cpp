// zelkor-poll-bench: what Zelkor's transactions cost against the board simulator, with
// the fixed waits and with reply-driven timing, beside a standard master reading the
// same register from the same simulator, over TCP and over a pseudo-terminal serial line.
// One simulator (holding 100 timer records) serves every figure; the variants of each
// figure run in turns so that a busy spell of the machine hits them alike, and every
// figure is a median.
//
// 1. The monitor cycle: one read of the output register under the link lock, then the
//    monitor's 100 ms pause. With the fixed waits a cycle cannot be shorter than its
//    floor:
//      TCP:    80 ms wait + the reply's arrival + 100 ms pause
//      serial: 100 ms wait + the read rule (the reply, then 100 ms without a byte, since
//              the read asks for more than a 2-register reply holds) + 100 ms pause
//    so the fixed-wait figures are the median cycle over the floor (target <= 1.03) and
//    the CPU over the wall time (target <= 1 % of a core: the receive watchdog and the
//    serial read must sleep, not spin). With reply-driven timing the figure is the
//    transaction's own time (the cycle without its pause) against the reference master's
//    in the same cycle: target <= 1.2.
// 2. zelkor-cli --fast -v status as a process, its transaction time as its -v line gives
//    it, against zelkor-reference-master --count 1 as a process: target <= 1.2. The
//    whole-process times are printed for information; zelkor-cli's TCP close lingers
//    50 ms on purpose, so they are no target.
// 3. A 100-record upload (uploadLogic) with reply-driven timing against the same upload
//    with the fixed waits: both times and their ratio.
#include "bench/board_simulator_child.h"
#include "bench/reference_master.h"
#include "pctool/modbus/board_operations.h"
#include "pctool/modbus/modbus_frames.h"
#include "pctool/modbus/modbus_link.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultCycles = 30;
constexpr int kDefaultProcessRuns = 20;
constexpr int kDefaultUploads = 3;
// Cycles a master runs before the next takes its turn. A serial line is opened by one
// master at a time, so each turn opens and closes its link (outside the timing).
constexpr int kTurnCycles = 5;
constexpr auto kMonitorPause = 100ms;
constexpr auto kTcpWait = CModbusLink::kReadWaitTcp;
constexpr auto kSerialWait = CModbusLink::kReadWaitSerial;
// The serial read rule's silence after the last byte: a 2-register read asks for more
// bytes than the reply holds, so it always ends this way.
constexpr auto kSerialGap = 100ms;
constexpr double kTargetFloorRatio = 1.03;
constexpr double kTargetCpu = 0.01;
constexpr double kTargetFastRatio = 1.2;
constexpr std::uint8_t kSlave = 1;
constexpr std::uint16_t kOutputRegisters = 2;
constexpr int kBaud = 9600;
constexpr int kRecords = static_cast<int>(kLogicTableSize);
// zelkor-cli's exit status for a command line it refuses.
constexpr int kUsageExit = 2;

double toMs(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double msOf(std::chrono::milliseconds d) {
    return static_cast<double>(d.count());
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return std::nan("");
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* verdict(double ratio, double target) {
    return ratio <= target ? "met" : "MISSED";
}

void printLoad(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f (1, 5, 15 min; %u cores)\n", when, load[0],
                    load[1], load[2], std::thread::hardware_concurrency());
    }
}

struct Target {
    bool tcp = true;
    int tcpPort = 0;
    std::string pty;
    const char* name() const { return tcp ? "TCP" : "serial"; }
};

// Zelkor's link, opened as the tool opens it.
std::unique_ptr<CModbusLink> openLink(const Target& t, bool fast) {
    auto link = std::make_unique<CModbusLink>();
    link->setFastTiming(fast);
    if (t.tcp) {
        if (link->ConnectTcp("127.0.0.1", t.tcpPort) == 0) {
            std::fprintf(stderr, "cannot connect to the simulator: %s\n",
                         link->tcpConnectError().c_str());
            return nullptr;
        }
        link->tcpMode = 1;
    } else if (link->OpenSerial(t.pty, kBaud) == 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", t.pty.c_str(),
                     link->serialOpenErrorText().c_str());
        return nullptr;
    }
    return link;
}

// ---- 1. The monitor cycle ---------------------------------------------------------

// One of the masters the monitor cycle is run with.
class Poller {
public:
    virtual ~Poller() = default;
    virtual const char* name() const = 0;
    virtual bool open(const Target& t) = 0;
    // One read of the output word; false when it failed.
    virtual bool poll() = 0;
    virtual void close() = 0;
};

class ZelkorPoller : public Poller {
public:
    explicit ZelkorPoller(bool fast) : fast_(fast) {}
    const char* name() const override { return fast_ ? "fast" : "fixed waits"; }
    bool open(const Target& t) override {
        link_ = openLink(t, fast_);
        return link_ != nullptr;
    }
    bool poll() override { return readOutputs(*link_, lock_, kSlave).has_value(); }
    void close() override {
        link_->Close();
        link_.reset();
    }

private:
    bool fast_;
    std::unique_ptr<CModbusLink> link_;
    std::mutex lock_; // the monitor's link lock, taken by readOutputs
};

class ReferencePoller : public Poller {
public:
    const char* name() const override { return "reference"; }
    bool open(const Target& t) override {
        std::string error;
        const bool ok = t.tcp ? master_.openTcp("127.0.0.1", t.tcpPort, error)
                              : master_.openSerial(t.pty, error);
        if (!ok) {
            std::fprintf(stderr, "reference master: %s\n", error.c_str());
        }
        return ok;
    }
    bool poll() override {
        std::uint8_t data[2 * kOutputRegisters] = {};
        return master_
            .readHoldingRegisters(kSlave, modbus::kRegisterOutputs, kOutputRegisters, data)
            .ok;
    }
    void close() override { master_.close(); }

private:
    ReferenceMaster master_;
};

struct CycleFigures {
    std::vector<double> transactionMs; // answered reads only
    std::vector<double> cycleMs;       // every cycle
    double cpuSeconds = 0;
    double wallSeconds = 0;
    int failures = 0;
};

void runCycles(Poller& p, int cycles, CycleFigures& f) {
    for (int i = 0; i < cycles; ++i) {
        const double cpuBefore = processCpuSeconds();
        const auto start = Clock::now();
        const bool ok = p.poll();
        const auto read = Clock::now();
        std::this_thread::sleep_for(kMonitorPause);
        const auto end = Clock::now();
        f.cpuSeconds += processCpuSeconds() - cpuBefore;
        f.wallSeconds += std::chrono::duration<double>(end - start).count();
        f.cycleMs.push_back(toMs(end - start));
        if (ok) {
            f.transactionMs.push_back(toMs(read - start));
        } else {
            ++f.failures;
        }
    }
}

bool monitorCycles(const Target& t, int cycles) {
    ZelkorPoller fixed(false);
    ZelkorPoller fast(true);
    ReferencePoller reference;
    Poller* pollers[] = {&fixed, &fast, &reference};
    constexpr int kPollers = 3;
    CycleFigures figures[kPollers];
    int done = 0;
    for (int turn = 0; done < cycles; ++turn) {
        const int n = std::min(kTurnCycles, cycles - done);
        for (int k = 0; k < kPollers; ++k) {
            const int i = (turn + k) % kPollers;
            if (!pollers[i]->open(t)) {
                return false;
            }
            runCycles(*pollers[i], n, figures[i]);
            pollers[i]->close();
        }
        done += n;
    }

    const double floorMs =
        t.tcp ? msOf(kTcpWait + kMonitorPause) : msOf(kSerialWait + kSerialGap + kMonitorPause);
    std::printf("%s: monitor cycle (read of register 16 + %.0f ms pause), %d cycles per "
                "master, %d at a time in turns\n",
                t.name(), msOf(kMonitorPause), cycles, kTurnCycles);
    for (int i = 0; i < kPollers; ++i) {
        const CycleFigures& f = figures[i];
        const double cpu = f.wallSeconds > 0 ? f.cpuSeconds / f.wallSeconds : 0;
        double meanCycle = 0;
        for (double c : f.cycleMs) {
            meanCycle += c / static_cast<double>(f.cycleMs.size());
        }
        std::printf("  %-11s transaction median %8.3f ms   cycle median %6.1f ms (mean %6.1f)"
                    "   CPU %.2f %%   failed reads %d\n",
                    pollers[i]->name(), median(f.transactionMs), median(f.cycleMs), meanCycle,
                    cpu * 100, f.failures);
    }
    // The fixed waits' own figures: the cycle against its floor (the reply's time is left
    // out of the floor: on loopback and a pty it is well under a millisecond, which only
    // makes the floor stricter), and the CPU.
    const CycleFigures& fx = figures[0];
    const double floorRatio = median(fx.cycleMs) / floorMs;
    const double fixedCpu = fx.wallSeconds > 0 ? fx.cpuSeconds / fx.wallSeconds : 0;
    std::printf("  fixed waits: cycle median / floor %.1f ms = %.3f (target <= %.2f) %s;  CPU "
                "%.2f %% (target <= %.0f %%) %s\n",
                floorMs, floorRatio, kTargetFloorRatio, verdict(floorRatio, kTargetFloorRatio),
                fixedCpu * 100, kTargetCpu * 100, verdict(fixedCpu, kTargetCpu));
    const double fastRatio = median(figures[1].transactionMs) / median(figures[2].transactionMs);
    std::printf("  fast / reference, transaction: %.2f (target <= %.1f) %s\n", fastRatio,
                kTargetFastRatio, verdict(fastRatio, kTargetFastRatio));
    return true;
}

// ---- 2. zelkor-cli and the reference master as processes --------------------------

struct ProcessRun {
    int exitStatus = -1; // -1: killed by a signal or not started
    std::string out;
    std::string err;
    double wallMs = 0;
};

// What a child wrote into an in-memory file, read after it has exited.
std::string readBack(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        std::perror("lseek");
        return text;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

// Runs `args` (args[0] the program's path) to its end, its stdout and stderr captured.
// They go to in-memory files rather than pipes, so that the bench is not woken by each
// line while the child is being timed. The wall time runs from the spawn to the exit
// collected.
ProcessRun runProcess(const std::vector<std::string>& args) {
    ProcessRun r;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int outFd = memfd_create("stdout", MFD_CLOEXEC);
    const int errFd = memfd_create("stderr", MFD_CLOEXEC);
    if (outFd < 0 || errFd < 0) {
        std::perror("memfd_create");
        for (int fd : {outFd, errFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.wallMs = toMs(Clock::now() - start);
        r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readBack(outFd);
        r.err = readBack(errFd);
    } else {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
    }
    ::close(outFd);
    ::close(errFd);
    return r;
}

// The transaction time in a line matching `pattern` (its first group), if any.
std::optional<double> parseMs(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, pattern)) {
        return std::nullopt;
    }
    return std::strtod(m[1].str().c_str(), nullptr);
}

struct ProcessFigures {
    std::vector<double> transactionMs;
    std::vector<double> processMs;
    int failures = 0;
};

// zelkor-cli -v says how long after its request each reply was read: "(80 ms after the
// request)" with the fixed waits, "(0.42 ms after the request)" with the fast ones.
const std::regex& cliPattern() {
    static const std::regex r(R"(\(([0-9]+(?:\.[0-9]+)?) ms after the request\))");
    return r;
}

const std::regex& referencePattern() {
    static const std::regex r(R"(transaction 1: ([0-9]+(?:\.[0-9]+)?) ms)");
    return r;
}

// One run's figures; a failed run, or one whose line is missing, counts as a failure.
// zelkor-cli writes its -v lines to stderr, the reference master its times to stdout.
void record(const ProcessRun& run, bool fromStderr, const std::regex& pattern, ProcessFigures& f,
            const char* who) {
    const std::optional<double> ms =
        run.exitStatus == 0 ? parseMs(fromStderr ? run.err : run.out, pattern) : std::nullopt;
    if (!ms) {
        ++f.failures;
        std::fprintf(stderr, "%s failed (exit %d): %s%s", who, run.exitStatus, run.out.c_str(),
                     run.err.c_str());
        return;
    }
    f.transactionMs.push_back(*ms);
    f.processMs.push_back(run.wallMs);
}

bool processRuns(const Target& t, int runs) {
    const std::string where = t.tcp ? "127.0.0.1:" + std::to_string(t.tcpPort) : t.pty;
    const char* linkOption = t.tcp ? "--tcp" : "--serial";
    std::vector<std::string> cli = {ZELKOR_CLI_PATH, "--fast", "-v", linkOption, where, "status"};
    const std::vector<std::string> reference = {REFERENCE_MASTER_PATH, linkOption, where, "--count",
                                                "1"};

    // One run of each first, not counted: the first start of a program reads it from
    // the disk. It also shows whether zelkor-cli knows --fast yet.
    ProcessRun probe = runProcess(cli);
    bool fastCli = true;
    if (probe.exitStatus == kUsageExit) {
        fastCli = false;
        cli.erase(cli.begin() + 1);
        probe = runProcess(cli);
    }
    if (probe.exitStatus != 0 || runProcess(reference).exitStatus != 0) {
        std::fprintf(stderr, "zelkor-cli or zelkor-reference-master failed on %s:\n%s%s\n",
                     where.c_str(), probe.out.c_str(), probe.err.c_str());
        return false;
    }

    ProcessFigures zelkor;
    ProcessFigures standard;
    const auto runCli = [&] { record(runProcess(cli), true, cliPattern(), zelkor, "zelkor-cli"); };
    const auto runReference = [&] {
        record(runProcess(reference), false, referencePattern(), standard,
               "zelkor-reference-master");
    };
    for (int i = 0; i < runs; ++i) {
        // Each goes first every other time, so neither always runs on a machine the other
        // has just warmed.
        if (i % 2 == 0) {
            runCli();
            runReference();
        } else {
            runReference();
            runCli();
        }
    }

    std::printf("%s: zelkor-cli %s-v %s %s status against zelkor-reference-master --count 1, "
                "%d runs each in turns\n",
                t.name(), fastCli ? "--fast " : "", linkOption, where.c_str(), runs);
    if (!fastCli) {
        std::printf("  (this zelkor-cli refuses --fast: timed with its fixed waits)\n");
    }
    std::printf("  %-23s transaction median %8.3f ms   process median %7.1f ms   failed %d\n",
                "zelkor-cli", median(zelkor.transactionMs), median(zelkor.processMs),
                zelkor.failures);
    std::printf("  %-23s transaction median %8.3f ms   process median %7.1f ms   failed %d\n",
                "zelkor-reference-master", median(standard.transactionMs),
                median(standard.processMs), standard.failures);
    const double ratio = median(zelkor.transactionMs) / median(standard.transactionMs);
    std::printf("  zelkor-cli / reference, transaction: %.2f (target <= %.1f) %s;  whole "
                "process: %.2f (for information%s)\n",
                ratio, kTargetFastRatio, verdict(ratio, kTargetFastRatio),
                median(zelkor.processMs) / median(standard.processMs),
                t.tcp ? "; zelkor-cli's TCP close lingers 50 ms" : "");
    return true;
}

// ---- 3. A 100-record upload -------------------------------------------------------

// The upload's time, or nothing when it did not bring every record.
std::optional<double> upload(const Target& t, bool fast) {
    std::unique_ptr<CModbusLink> link = openLink(t, fast);
    if (!link) {
        return std::nullopt;
    }
    std::mutex lock;
    std::vector<LogicRecord> records;
    const auto start = Clock::now();
    const OperationResult r = uploadLogic(*link, lock, kSlave, records, {}, {});
    const double ms = toMs(Clock::now() - start);
    link->Close();
    if (!r.ok || static_cast<int>(records.size()) != kRecords) {
        std::fprintf(stderr, "%s upload over %s: %zu of %d records (%s)\n",
                     fast ? "fast" : "fixed-wait", t.name(), records.size(), kRecords,
                     resultText(r).c_str());
        return std::nullopt;
    }
    return ms;
}

void uploads(const Target& t, int runs) {
    std::vector<double> fixed;
    std::vector<double> fast;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool isFast = (i + k) % 2 == 1;
            const std::optional<double> ms = upload(t, isFast);
            if (!ms) {
                ++failures;
                continue;
            }
            (isFast ? fast : fixed).push_back(*ms);
        }
    }
    // What the board's protocol costs with the fixed waits: each record's 150 ms, and the
    // count read before them (over serial also the read rule's 100 ms of silence, since
    // the read asks for more than the reply holds).
    const double floorMs = kRecords * msOf(kUploadRecordWait) +
                           (t.tcp ? msOf(kTcpWait) : msOf(kSerialWait + kSerialGap));
    std::printf("%s: upload of %d timer records (uploadLogic), %d runs each in turns\n", t.name(),
                kRecords, runs);
    std::printf("  fixed waits  median %9.2f ms   (floor %.0f ms)\n", median(fixed), floorMs);
    std::printf("  fast         median %9.2f ms\n", median(fast));
    // Reply-driven, an upload can take a ten-thousandth of the fixed waits' time: the
    // ratio needs the decimals, and the speed-up says the same in a readable way.
    std::printf("  fast / fixed: %.5f (fixed / fast: %.1f)   failed uploads %d\n",
                median(fast) / median(fixed), median(fixed) / median(fast), failures);
}

// ---- The command line ---------------------------------------------------------------

constexpr const char* kUsage =
    "usage: zelkor-poll-bench [--cycles N] [--runs N] [--uploads N] [--only monitor|cli|upload]\n"
    "  --cycles N   monitor cycles per master and link (default 30)\n"
    "  --runs N     zelkor-cli and reference-master processes per link (default 20)\n"
    "  --uploads N  100-record uploads per timing and link (default 3)\n"
    "  --only WHAT  one figure only\n";

struct Options {
    int cycles = kDefaultCycles;
    int runs = kDefaultProcessRuns;
    int uploads = kDefaultUploads;
    std::string only;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--only" && (value == "monitor" || value == "cli" || value == "upload")) {
            o.only = value;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < 1 || n > 100000) {
            return std::nullopt;
        }
        if (arg == "--cycles") {
            o.cycles = static_cast<int>(n);
        } else if (arg == "--runs") {
            o.runs = static_cast<int>(n);
        } else if (arg == "--uploads") {
            o.uploads = static_cast<int>(n);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) { // an option without its value
        return std::nullopt;
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> o = parse(argc, argv);
    if (!o) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    BoardSimulatorChild sim(BOARD_SIM_PATH, {"--records", std::to_string(kRecords)});
    if (!sim.ok()) {
        std::fprintf(stderr, "zelkor-board-sim said: %s\n", sim.startupLine().c_str());
        return 1;
    }
    std::printf("zelkor-poll-bench against %s\n", sim.startupLine().c_str());
    printLoad("at the start");
    const Target targets[] = {{true, sim.tcpPort(), {}}, {false, 0, sim.ptyPath()}};
    const auto wanted = [&](const char* what) { return o->only.empty() || o->only == what; };

    bool ok = true;
    if (wanted("monitor")) {
        for (const Target& t : targets) {
            ok = monitorCycles(t, o->cycles) && ok;
        }
    }
    if (wanted("cli")) {
        for (const Target& t : targets) {
            ok = processRuns(t, o->runs) && ok;
        }
    }
    if (wanted("upload")) {
        for (const Target& t : targets) {
            uploads(t, o->uploads);
        }
    }
    printLoad("at the end");
    return ok ? 0 : 1;
}
