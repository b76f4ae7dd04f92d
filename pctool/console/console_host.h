// What the console panel needs from the window that owns the link (the main frame): the
// connected flag, the two switching commands, the board's clock and identity, its timer
// records, and where devconfig.ini lives. The panel
// knows the frame only through this, so the console builds and is tested without the
// shell. Every call comes on the GUI thread.
#pragma once

#include "pctool/console/logic_table.h"
#include "pctool/modbus/board_operations.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

class ConsoleHost {
public:
    // Whether a board link is open; the board buttons and the indicators refuse without.
    virtual bool isConnected() const = 0;

    // Switches one output after an indicator click: `controlId` is the indicator's id
    // (1009 = DO1 ... 1038 = DO16), `on` 1 closes, 0 opens. Returns at once: the work
    // runs off the GUI thread and the next poll shows the board's state.
    virtual void ToggleRelay(int controlId, int on) = 0;

    // While a connect or disconnect is under way the board cannot be asked: shows why
    // over `parent` and returns true. The board buttons ask it after isConnected.
    virtual bool RefuseWhileLinkBusy(QWidget* parent) = 0;

    // Closes (1) or opens (0) all outputs; returns at once like ToggleRelay.
    virtual void SetAllRelays(int on) = 0;

    // The board's clock and identity. Both return at once: the board is asked off the GUI
    // thread, and the host shows the outcome's message itself ("同步时间成功!", "读时间出错!",
    // ...) once the link lock is free. Then `done` runs on the GUI thread, exactly once
    // unless the program exits first (at once, after saying why, when there is no board
    // to ask). The clock's message is shown even when the board was disconnected
    // meanwhile (the write went out first); ReadDeviceInfo's outcome is not, and gives no
    // status line.
    virtual void SyncDeviceTime(const ClockBlock& block, std::function<void()> done) = 0;
    // `done` gets the status line after four good reads, nothing otherwise.
    virtual void ReadDeviceInfo(std::function<void(std::optional<std::string>)> done) = 0;

    // The board's timer records as the logic list shows and edits them: the one table of
    // the program, owned by the host, all zero at start. GUI thread only; a transfer
    // works on a copy off the GUI thread and hands its result back here.
    virtual LogicTable& logicTable() = 0;

    // The timer-record transfers. Both return at once: the records travel off the GUI
    // thread, behind a progress window that keeps the user's input out until the
    // transfer ends, with the link lock held from the first frame to the last. The host
    // shows the outcome's message itself ("读逻辑数出错!", "上传失败!", "下载失败!") once
    // the lock is free and the progress window gone; then `done` runs on the GUI thread,
    // exactly once unless the program exits first (at once, after saying why, when there
    // is no board).
    // UploadLogic empties the table, writes every record received to the dump file
    // "temp<deviceIndex>" and, when the transfer ended, puts the records read into the
    // table (those before a failed record included).
    virtual void UploadLogic(int deviceIndex, std::function<void()> done) = 0;
    // Sends the table's used records as the board's records 0, 1, ...; `ok` is false
    // after a failed record (the rest not sent).
    virtual void DownloadLogic(std::function<void(bool ok)> done) = 0;
    // Asks the user first ("重要提醒"); on Yes and with a board connected, erases the
    // board's records off the GUI thread (busy cursor and a status-bar text meanwhile) and
    // says how it went. The table is not touched. Returns once the question is answered;
    // `done` runs on the GUI thread when the erase has ended (after its message), or at
    // once when nothing is erased (No, no board, or an erase already under way).
    virtual void ClearDeviceLogic(std::function<void()> done) = 0;

    // devconfig.ini, read afresh for the channel names of the panel's board.
    virtual std::string DeviceConfigPath() const = 0;

protected:
    ~ConsoleHost() = default;
};
