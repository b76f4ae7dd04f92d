// The window's connection to a board as a user drives it, against the board simulator
// on 127.0.0.1 (its TCP port handed to the frame in place of the boards' 5000) and on its
// pty: connect, the indicators following the board, clicks and the all buttons with
// their exact frames, pulse mode, failed connects, faults, disconnect, auto link, exit,
// and the panel's board after the list changes.
#include "frame_fixture.h"

#include "common/log.h"
#include "pctool/console/relay_indicator.h"
#include "pctool/console/zelkor_view.h"
#include "tests/support/sim_process.h"

#include <gmock/gmock.h>

#include <QStatusBar>
#include <QToolBar>

#include <csignal>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPoll = "01 03 00 10 00 02 C5 CE";

// What the frame's links sent, in order.
class Wire {
public:
    CModbusLink::Trace trace() {
        return [this](const char* direction, const std::uint8_t* data, std::size_t length) {
            if (std::string(direction) == "sent") {
                const std::lock_guard<std::mutex> hold(lock_);
                sent_.push_back(common::toHex(data, length));
            }
        };
    }
    std::vector<std::string> sent() {
        const std::lock_guard<std::mutex> hold(lock_);
        return sent_;
    }
    // Every request the links tried, one that could not be sent ("") included.
    std::size_t size() { return sent().size(); }
    void clear() {
        const std::lock_guard<std::mutex> hold(lock_);
        sent_.clear();
    }
    std::size_t polls() {
        const auto all = sent();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), kPoll));
    }
    // What went out from position `from` on, polls left out.
    std::vector<std::string> commandsSince(std::size_t from) {
        std::vector<std::string> out;
        const auto all = sent();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i] != kPoll) {
                out.push_back(all[i]);
            }
        }
        return out;
    }

private:
    std::mutex lock_;
    std::vector<std::string> sent_;
};

class ConsoleLink : public FrameFixture {
protected:
    // One board, written as the Windows tool writes it, plus extra lines for PLC1.
    void writeBoard(const std::string& address, int comMode, const std::string& extra = "") {
        writeFile("[Device]\r\nCount=1\r\n[PLC1]\r\nName=Sim\r\nAddress=" + address +
                  "\r\nComMode=" + std::to_string(comMode) + "\r\nComAddr=1\r\n" + extra);
    }

    CMainFrame& open() {
        CMainFrame& frame = openFrame();
        frame.setBoardTcpPort(board_.tcpPort);
        frame.setLinkTrace(wire_.trace());
        return frame;
    }

    bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
        return QTest::qWaitFor(condition, ms);
    }

    bool connectSelected(CMainFrame& frame, int position = 1) {
        select(position);
        if (frame.ConnectSelected() != 1) {
            return false;
        }
        return waitFor([&] { return frame.linkState() != CMainFrame::LinkState::Connecting; }) &&
               frame.linkState() == CMainFrame::LinkState::Connected;
    }

    bool disconnect(CMainFrame& frame) {
        frame.Disconnect();
        return waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; });
    }

    // The indicators, DO1 first: '1' closed, '0' open.
    std::string indicators() {
        std::string states;
        for (int k = 0; k < ids::kChannelCount; ++k) {
            states += frame_->rightView()->indicator(k)->state() == 1 ? '1' : '0';
        }
        return states;
    }

    std::string labelText(int id) {
        return findControl<QLabel>(frame_->rightView(), id)->text().toStdString();
    }

    void clickIndicator(int channel) {
        QTest::mouseClick(frame_->rightView()->indicator(channel), Qt::LeftButton);
    }

    // zelkor-cli switching the board from outside, over TCP.
    void cli(const std::vector<std::string>& command) {
        std::vector<std::string> args{"--tcp", "127.0.0.1:" + std::to_string(board_.tcpPort)};
        args.insert(args.end(), command.begin(), command.end());
        const auto r = simtest::runToExit(ZELKOR_CLI_PATH, args, 10s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    void startBoard(const std::vector<std::string>& args = {"--pty"}) {
        board_ = simtest::startBoardSim(args);
        ASSERT_NE(board_.tcpPort, 0);
    }

    simtest::BoardSim board_;
    Wire wire_;
};

TEST_F(ConsoleLink, FollowsTheBoardAndSwitchesItWithTheExactFramesOverTcpAndThePty) {
    struct Case {
        bool serial;
        const char* addressLine;
        const char* linkLine;
    };
    const Case cases[] = {{false, "IP地址:127.0.0.1", "通讯方式:Wifi"},
                          {true, "串口号:", "通讯方式:RS232"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial ? "pty" : "TCP");
        startBoard();
        wire_.clear();
        writeBoard(c.serial ? board_.serialPath : "127.0.0.1", c.serial ? 3 : 1,
                   "DO2=\xB1\xC3\r\nDO5=\r\n" /* 泵 in GBK */);
        CMainFrame& frame = open();
        frame.show();
        ASSERT_TRUE(connectSelected(frame));

        EXPECT_EQ(labelText(ids::kBoardNameLine), "设备名称:Sim");
        EXPECT_EQ(labelText(ids::kBoardAddressLine).rfind(c.addressLine, 0), 0u);
        EXPECT_EQ(labelText(ids::kBoardLinkLine), c.linkLine);
        EXPECT_EQ(labelText(ids::kChannelControls[0].nameLabel), "DO1:");
        EXPECT_EQ(labelText(ids::kChannelControls[1].nameLabel), "泵");
        EXPECT_EQ(labelText(ids::kChannelControls[4].nameLabel), "DO5:");
        EXPECT_FALSE(findCommand(&frame, ids::kToolConnect)->isEnabled());
        EXPECT_TRUE(findCommand(&frame, ids::kToolDisconnect)->isEnabled());

        // Switched from outside: the window follows within a few polls.
        cli({"on", "5"});
        EXPECT_TRUE(waitFor([&] { return indicators() == "0000100000000000"; }, 2000))
            << indicators();

        // A click on DO3: the read, then the word with DO3 added, high byte first.
        std::size_t mark = wire_.size();
        clickIndicator(2);
        EXPECT_TRUE(waitFor([&] { return !wire_.commandsSince(mark).empty(); }, 2000));
        EXPECT_TRUE(waitFor([&] { return indicators() == "0010100000000000"; }, 2000));
        EXPECT_EQ(wire_.commandsSince(mark), std::vector<std::string>{"01 06 00 10 00 14 88 00"});
        // The read went right before the write.
        const auto all = wire_.sent();
        const auto write =
            std::find(all.begin() + static_cast<long>(mark), all.end(), "01 06 00 10 00 14 88 00");
        ASSERT_NE(write, all.end());
        EXPECT_EQ(*(write - 1), kPoll);

        mark = wire_.size();
        findControl<QPushButton>(frame.rightView(), ids::kAllRelaysClosed)->click();
        EXPECT_TRUE(waitFor([&] { return indicators() == std::string(16, '1'); }, 2000));
        findControl<QPushButton>(frame.rightView(), ids::kAllRelaysOpen)->click();
        EXPECT_TRUE(waitFor([&] { return indicators() == std::string(16, '0'); }, 2000));
        EXPECT_EQ(wire_.commandsSince(mark),
                  (std::vector<std::string>{"01 06 00 10 FF FF 89 BF", "01 06 00 10 00 00 88 0F"}));

        // Disconnect: afterwards nothing more goes out, all open, the buttons swapped.
        cli({"on", "1"});
        EXPECT_TRUE(waitFor([&] { return indicators()[0] == '1'; }, 2000));
        // A word polled before the Disconnect but handed over after it is dropped: the
        // view cleared at once stays clear all through the disconnect.
        frame.Disconnect();
        frame.rightView()->SetRelayMask(0);
        bool overwritten = false;
        ASSERT_TRUE(waitFor([&] {
            overwritten = overwritten || indicators()[0] == '1';
            return frame.linkState() == CMainFrame::LinkState::Idle;
        }));
        EXPECT_FALSE(overwritten);
        EXPECT_EQ(frame.m_bConnected.load(), 0);
        EXPECT_EQ(frame.monitoring(), 0);
        EXPECT_EQ(indicators(), std::string(16, '0'));
        EXPECT_TRUE(findCommand(&frame, ids::kToolConnect)->isEnabled());
        EXPECT_FALSE(findCommand(&frame, ids::kToolDisconnect)->isEnabled());
        const std::size_t atClose = wire_.size();
        QTest::qWait(400);
        EXPECT_EQ(wire_.size(), atClose);
        EXPECT_EQ(indicators(), std::string(16, '0'));
        EXPECT_EQ(labelText(ids::kBoardNameLine), "设备名称:Sim") << "the labels stay";
        frame_.reset();
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ConsoleLink, APulseChannelSendsOnlyThePulseFrameReadFromTheFileAtTheClick) {
    startBoard();
    writeBoard("127.0.0.1", 1);
    CMainFrame& frame = open();
    frame.show();
    ASSERT_TRUE(connectSelected(frame));
    ASSERT_TRUE(waitFor([&] { return wire_.polls() >= 1; }));

    // Set after the connect: the click reads it.
    CIniFile ini;
    ini.SetPath(path());
    ASSERT_TRUE(ini.Load());
    ASSERT_TRUE(ini.SetString("PLC1", "DO4_Press", "1"));
    ASSERT_TRUE(ini.SetString("PLC1", "DO4_PCycle", "10"));
    ASSERT_TRUE(ini.SetString("PLC1", "DO4_PMode", "1"));
    const std::size_t mark = wire_.size();
    clickIndicator(3);
    EXPECT_TRUE(waitFor([&] { return !wire_.commandsSince(mark).empty(); }));
    QTest::qWait(300);
    EXPECT_EQ(wire_.commandsSince(mark), std::vector<std::string>{"01 50 03 01 0A 79 57"});
    // The board holds DO4 closed for the period; the window shows it.
    EXPECT_TRUE(waitFor([&] { return indicators()[3] == '1'; }, 2000));
}

TEST_F(ConsoleLink, AFailedConnectSaysWhichAndLeavesThePanelAsItWas) {
    startBoard();
    // A port on 127.0.0.1 that nobody listens on.
    int closedPort = 0;
    {
        auto other = simtest::startBoardSim({});
        closedPort = other.tcpPort;
        other.process->stop();
    }
    const struct {
        const char* address;
        int comMode;
        const char* message;
        const char* why; // on the status bar
    } rows[] = {
        {"127.0.0.1", 1, "连接wifi设备出错！", "127.0.0.1:"},
        {"/dev/zelkor-no-such-port", 2, "连接设备出错！",
         "no such serial port: /dev/zelkor-no-such-port"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // Board 1 is the simulator, board 2 the one that fails.
        writeFile(std::string("[Device]\r\nCount=2\r\n[PLC1]\r\nName=Sim\r\nAddress=127.0.0.1"
                              "\r\nComMode=1\r\nComAddr=1\r\n[PLC2]\r\nName=Bad\r\nAddress=") +
                  row.address + "\r\nComMode=" + std::to_string(row.comMode) + "\r\nComAddr=1\r\n");
        messages_.clear();
        CMainFrame& frame = open();
        frame.show();
        ASSERT_TRUE(connectSelected(frame, 1));
        ASSERT_TRUE(disconnect(frame));
        frame.setBoardTcpPort(closedPort);

        select(2);
        ASSERT_EQ(frame.ConnectSelected(), 1);
        // Under way: the user cannot start another.
        EXPECT_FALSE(findCommand(&frame, ids::kToolConnect)->isEnabled());
        EXPECT_EQ(frame.ConnectSelected(), 0);
        ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Idle; }));
        EXPECT_EQ(messages_, std::vector<std::string>{row.message});
        EXPECT_THAT(frame.statusBar()->currentMessage().toStdString(),
                    ::testing::HasSubstr(row.why));
        EXPECT_EQ(frame.m_bConnected.load(), 0);
        EXPECT_TRUE(findCommand(&frame, ids::kToolConnect)->isEnabled());
        EXPECT_EQ(frame.rightView()->m_deviceIndex, 1);
        EXPECT_EQ(frame.rightView()->m_device.name, "Sim");
        EXPECT_EQ(labelText(ids::kBoardNameLine), "设备名称:Sim");
        frame_.reset();
    }
}

TEST_F(ConsoleLink, SilentLateAndBadCrcBoardsFreezeTheIndicators) {
    startBoard({});
    writeBoard("127.0.0.1", 1);
    CMainFrame& frame = open();
    frame.show();
    ASSERT_TRUE(connectSelected(frame));
    cli({"on", "2"});
    ASSERT_TRUE(waitFor([&] { return indicators() == "0100000000000000"; }, 2000));

    // SIGUSR1 steps the fault: none -> silent -> late -> bad-crc.
    for (const char* fault : {"silent", "late", "bad-crc"}) {
        SCOPED_TRACE(fault);
        board_.process->signal(SIGUSR1);
        // Late replies cut the TCP connection off for good: later polls are tried and
        // not sent.
        const std::size_t tried = wire_.size();
        EXPECT_TRUE(waitFor([&] { return wire_.size() >= tried + 2; }, 8000));
        EXPECT_EQ(indicators(), "0100000000000000");
        EXPECT_EQ(frame.linkState(), CMainFrame::LinkState::Connected);
    }
    ASSERT_TRUE(disconnect(frame));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ConsoleLink, AutoLinkConnectsTheFirstBoardOnceAndSelectsIt) {
    startBoard();
    writeFile("[Device]\r\nCount=2\r\nAutoLink=1\r\n[PLC1]\r\nName=Sim\r\nAddress=127.0.0.1"
              "\r\nComMode=1\r\nComAddr=1\r\n[PLC2]\r\nName=Other\r\nAddress=" +
              board_.serialPath + "\r\nComMode=2\r\nComAddr=1\r\n");
    CMainFrame& frame = open();
    frame.show();
    select(2);
    const auto start = Clock::now();
    ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Connected; }));
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_EQ(view().GetSelectedDevicePosition(), 1);
    EXPECT_EQ(frame.rightView()->m_deviceIndex, 1);
    ASSERT_TRUE(disconnect(frame));
    QTest::qWait(1200);
    EXPECT_EQ(frame.linkState(), CMainFrame::LinkState::Idle) << "once per start";
}

TEST_F(ConsoleLink, BothExitsStopTheMonitorAndCloseTheLinkFirst) {
    startBoard();
    writeBoard("127.0.0.1", 1);
    for (bool menu : {true, false}) {
        SCOPED_TRACE(menu ? "退出系统" : "close box");
        CMainFrame& frame = open();
        frame.show();
        ASSERT_TRUE(connectSelected(frame));
        ASSERT_TRUE(waitFor([&] { return wire_.polls() >= 1; }));
        if (menu) {
            chooseExit(frame);
        } else {
            frame.close();
        }
        EXPECT_EQ(frame.monitoring(), 0);
        EXPECT_EQ(frame.m_bConnected.load(), 0);
        const std::size_t atExit = wire_.size();
        QTest::qWait(400);
        EXPECT_EQ(wire_.size(), atExit);
        frame_.reset();
    }
}

TEST_F(ConsoleLink, ThePanelsBoardFollowsTheListAfterEditsAndDeletes) {
    startBoard();
    writeFile("[Device]\r\nCount=3\r\n"
              "[PLC1]\r\nName=A\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
              "[PLC2]\r\nName=B\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
              "[PLC3]\r\nName=C\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n");
    CMainFrame& frame = open();
    frame.show();
    ASSERT_TRUE(connectSelected(frame, 3));
    ASSERT_TRUE(disconnect(frame));

    // A board before it goes: C is now PLC2.
    select(1);
    frame.OnDeleteDevice();
    EXPECT_EQ(frame.rightView()->m_deviceIndex, 2);
    EXPECT_EQ(frame.rightView()->m_device.name, "C");
    // Renamed, it is still the panel's board.
    select(2);
    frame.OnEditDevice();
    type("C2", "127.0.0.1", "1");
    pressOk();
    EXPECT_EQ(frame.rightView()->m_deviceIndex, 2);
    EXPECT_EQ(frame.rightView()->m_device.name, "C2");
    // C itself goes: the panel has no board, so naming and settings refuse.
    select(2);
    frame.OnDeleteDevice();
    EXPECT_EQ(frame.rightView()->m_deviceIndex, 0);
}

TEST_F(ConsoleLink, TheListStaysAsItIsWhileAConnectIsUnderWay) {
    startBoard();
    const std::string file = "[Device]\r\nCount=2\r\n"
                             "[PLC1]\r\nName=A\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n"
                             "[PLC2]\r\nName=B\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=1\r\n";
    writeFile(file);
    CMainFrame& frame = open();
    frame.show();
    select(2);
    ASSERT_EQ(frame.ConnectSelected(), 1);
    // The connect's end is posted to this thread and has not run yet.
    ASSERT_EQ(frame.linkState(), CMainFrame::LinkState::Connecting);
    messages_.clear();
    select(1);
    frame.OnDeleteDevice();
    frame.OnAddDevice();
    frame.OnEditDevice();
    EXPECT_EQ(messages_, std::vector<std::string>(3, CMainFrame::kRefuseWhileLinkBusy));
    EXPECT_EQ(fileBytes(), file);

    ASSERT_TRUE(waitFor([&] { return frame.linkState() == CMainFrame::LinkState::Connected; }));
    EXPECT_EQ(frame.rightView()->m_device.name, "B");
    EXPECT_EQ(frame.rightView()->m_deviceIndex, 2);
    ASSERT_TRUE(disconnect(frame));
}

} // namespace
