// zelkor-logic-bench: how long 读设备逻辑 takes for a full board, and whether the window
// stays responsive meanwhile. The real main frame connects over TCP to the board
// simulator holding 100 timer records, and UploadLogic is timed from the call to its
// `done`. The floor is what the board's protocol costs whatever the tool does: 100 x the
// 150 ms wait before each record's reply, plus the count read's fixed 80 ms wait. A 2 ms
// timer on the GUI thread records the longest gap between its ticks beyond its period
// meanwhile (the longest stall of the event loop).
// Targets: time <= 1.02 x the floor, stall <= 50 ms.
#include "bench/board_simulator_child.h"
#include "bench/zelkor_window_connect.h"
#include "pctool/console/logic_table.h"
#include "pctool/platform/message_box.h"
#include "pctool/shell/left_view.h"
#include "pctool/shell/main_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kRecords = 100;
constexpr int kTickMs = 2;
constexpr double kRecordWaitMs = static_cast<double>(kUploadRecordWait.count());
constexpr double kCountReadWaitMs = static_cast<double>(CModbusLink::kReadWaitTcp.count());
constexpr double kFloorMs = kRecords * kRecordWaitMs + kCountReadWaitMs;
constexpr double kTargetRatio = 1.02;
constexpr double kTargetStallMs = 50;
constexpr int kRuns = 3;

struct Figures {
    bool connected = false;
    bool complete = false;
    double uploadMs = 0;
    double stallMs = 0;
};

Figures run(int tcpPort) {
    Figures f;
    QTemporaryDir dir;
    {
        std::ofstream ini(dir.path().toStdString() + "/devconfig.ini", std::ios::binary);
        ini << "[Device]\r\nCount=1\r\n[PLC1]\r\nName=Bench\r\nAddress=127.0.0.1\r\n"
               "ComMode=1\r\nComAddr=1\r\n";
    }
    CMainFrame frame(dir.path().toStdString());
    frame.setBoardTcpPort(tcpPort);
    // The dump goes to the bench's own folder, not beside the program.
    frame.setProgramFolder(dir.path().toStdString());
    f.connected = connectFirstBoard(frame);
    if (!f.connected) {
        return f;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        f.stallMs = std::max(f.stallMs, static_cast<double>(now - last - kTickMs));
        last = now;
    });
    tick.start(kTickMs);

    bool done = false;
    QElapsedTimer upload;
    upload.start();
    frame.UploadLogic(1, [&] {
        f.uploadMs = static_cast<double>(upload.nsecsElapsed()) / 1e6;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 60000);
    tick.stop();
    f.complete = done && frame.logicTable().LogicCount() == kRecords;

    frame.Disconnect();
    (void)QTest::qWaitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }, 5000);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // A failure message would wait for a click that never comes.
    SetMessageBoxHook([](const QString& text, MessageBoxStyle) {
        std::fprintf(stderr, "zelkor-logic-bench: message \"%s\"\n", text.toUtf8().constData());
        return MessageBoxAnswer::Ok;
    });
    BoardSimulatorChild sim(BOARD_SIM_PATH, {"--records", std::to_string(kRecords)});
    if (!sim.ok()) {
        std::fprintf(stderr, "zelkor-logic-bench: unexpected start-up line: %s\n",
                     sim.startupLine().c_str());
        return 1;
    }
    std::printf("zelkor window against zelkor-board-sim (%s), %d records over TCP\n",
                sim.startupLine().c_str(), kRecords);
    std::printf("  floor: %d x %.0f ms + %.0f ms = %.0f ms\n", kRecords, kRecordWaitMs,
                kCountReadWaitMs, kFloorMs);
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    for (int i = 1; i <= kRuns; ++i) {
        const Figures f = run(sim.tcpPort());
        if (!f.connected || !f.complete) {
            std::printf("  run %d: %s\n", i,
                        f.connected ? "upload incomplete" : "could not connect");
            continue;
        }
        const double ratio = f.uploadMs / kFloorMs;
        std::printf("  run %d: upload %.0f ms, %.4f x the floor (target <= %.2f) %s   longest GUI "
                    "stall %.1f ms (target <= %.0f ms) %s\n",
                    i, f.uploadMs, ratio, kTargetRatio, verdict(ratio <= kTargetRatio), f.stallMs,
                    kTargetStallMs, verdict(f.stallMs <= kTargetStallMs));
    }
    return 0;
}
