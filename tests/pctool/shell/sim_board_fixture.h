// A window whose device list holds one board of the board simulator, connected over the
// simulator's pty (serial) or over TCP on 127.0.0.1.
#pragma once

#include "frame_fixture.h"

#include "tests/support/sim_process.h"

#include <functional>
#include <string>
#include <vector>

class SimBoardFixture : public FrameFixture {
protected:
    // Starts the simulator with `simArgs` (its pty always offered), writes devconfig.ini
    // with it as board 1 and opens the window; `prepare` gets the window before the
    // connect (a link trace, folders). False when the board did not connect.
    bool connectSimBoard(bool serial, const std::vector<std::string>& simArgs,
                         const std::function<void(CMainFrame&)>& prepare) {
        std::vector<std::string> args{"--pty"};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        board_ = simtest::startBoardSim(args);
        writeFile("[Device]\r\nCount=1\r\n[PLC1]\r\nName=Sim\r\nAddress=" +
                  (serial ? board_.serialPath : std::string("127.0.0.1")) +
                  "\r\nComMode=" + (serial ? "3" : "1") + "\r\nComAddr=1\r\n");
        CMainFrame& frame = openFrame();
        frame.setBoardTcpPort(board_.tcpPort);
        if (prepare) {
            prepare(frame);
        }
        frame.show();
        select(1);
        return frame.ConnectSelected() == 1 &&
               QTest::qWaitFor(
                   [&] { return frame.linkState() == CMainFrame::LinkState::Connected; }, 5000);
    }

    simtest::BoardSim board_;
};
