// zelkor-console-bench: whether zelkor's window stays responsive while it is connected
// to a board, against the board simulator over TCP and over a pseudo-terminal serial
// line. For each link, the real main frame connects to the board and then:
// - monitoring: for a few seconds a 2 ms timer on the GUI thread records the longest
//   gap between its ticks beyond its period (the longest stall of the event loop);
// - clicking: the same while an output indicator is clicked every 150 ms, each click
//   a read-modify-write of the output word on the worker;
// - CPU: the process's CPU time over the wall time of a stretch of monitoring with no
//   timer of the bench's own running.
// Targets: stall <= 50 ms, CPU <= 2 % of a core.
#include "bench/board_simulator_child.h"
#include "bench/zelkor_window_connect.h"
#include "pctool/console/relay_indicator.h"
#include "pctool/console/zelkor_view.h"
#include "pctool/shell/left_view.h"
#include "pctool/shell/main_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kTickMs = 2;
constexpr int kPhaseMs = 4000;
constexpr int kClickEveryMs = 150;
constexpr double kTargetStallMs = 50;
constexpr double kTargetCpu = 0.02;

// The longest gap beyond the tick period over `ms` of the event loop, running `during`
// on every tick.
double longestStallMs(int ms, const std::function<void(qint64 elapsedMs)>& during) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, static_cast<double>(now - last - kTickMs));
        last = now;
        if (during) {
            during(now);
        }
    });
    tick.start(kTickMs);
    QTest::qWait(ms);
    return worst;
}

struct Figures {
    double stallMonitoringMs = 0;
    double stallClickingMs = 0;
    double cpu = 0;
    bool connected = false;
};

Figures run(const std::string& address, int comMode, int tcpPort) {
    Figures f;
    QTemporaryDir dir;
    {
        std::ofstream ini(dir.path().toStdString() + "/devconfig.ini", std::ios::binary);
        ini << "[Device]\r\nCount=1\r\n[PLC1]\r\nName=Bench\r\nAddress=" << address
            << "\r\nComMode=" << comMode << "\r\nComAddr=1\r\n";
    }
    CMainFrame frame(dir.path().toStdString());
    frame.setBoardTcpPort(tcpPort);
    f.connected = connectFirstBoard(frame);
    if (!f.connected) {
        return f;
    }

    f.stallMonitoringMs = longestStallMs(kPhaseMs, {});

    qint64 nextClick = 0;
    int channel = 0;
    f.stallClickingMs = longestStallMs(kPhaseMs, [&](qint64 now) {
        if (now >= nextClick) {
            nextClick = now + kClickEveryMs;
            QTest::mouseClick(frame.rightView()->indicator(channel), Qt::LeftButton);
            channel = (channel + 1) % 4;
        }
    });
    // Let the clicks drain before the quiet stretch.
    QTest::qWait(1500);

    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(kPhaseMs * 2);
    f.cpu = (processCpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000);

    frame.Disconnect();
    (void)QTest::qWaitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }, 5000);
    return f;
}

void report(const char* name, const Figures& f) {
    if (!f.connected) {
        std::printf("  %-7s could not connect\n", name);
        return;
    }
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("  %-7s longest GUI stall: monitoring %5.1f ms, clicking %5.1f ms (target <= %.0f "
                "ms) %s   CPU while monitoring %.2f %% (target <= %.0f %%) %s\n",
                name, f.stallMonitoringMs, f.stallClickingMs, kTargetStallMs,
                verdict(std::max(f.stallMonitoringMs, f.stallClickingMs) <= kTargetStallMs),
                f.cpu * 100, kTargetCpu * 100, verdict(f.cpu <= kTargetCpu));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    BoardSimulatorChild sim(BOARD_SIM_PATH);
    if (!sim.ok()) {
        std::fprintf(stderr, "zelkor-console-bench: unexpected start-up line: %s\n",
                     sim.startupLine().c_str());
        return 1;
    }
    const int port = sim.tcpPort();
    const std::string pty = sim.ptyPath();
    std::printf("zelkor window against zelkor-board-sim (%s)\n", sim.startupLine().c_str());
    report("TCP", run("127.0.0.1", 1, port));
    report("serial", run(pty, 3, port));
    return 0;
}
