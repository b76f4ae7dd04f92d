// The main frame's one connection to a relay board, off the GUI thread: the link, the
// link lock, the monitor thread and a worker that runs everything else that touches the
// board (the connect itself, the console's commands, the close). The owner (CMainFrame)
// calls every public function on its own thread and gets every result back there
// through `post`, which must queue the function for later on the owner's thread; a
// result therefore never runs inside a call of the owner's.
//
// Threads and what they touch:
// - the worker runs the jobs one at a time in the order they were asked for, so a click
//   queued before a Disconnect goes out before the link closes, and one queued after it
//   finds no link. It alone creates and closes the link, under the link lock, and only
//   while no monitor runs.
// - the monitor polls the output word under the link lock and posts each word with the
//   generation it was started for; the owner drops words of an older generation.
// - m_bMonitoring is written by the owner only (set before the monitor starts, so a
//   Disconnect right after a connect is never lost) and read by the monitor.
// Nothing is killed: the monitor ends at its next test of m_bMonitoring and is joined.
//
// No Qt, so the threading can be tested (and checked by ThreadSanitizer) without
// widgets.
#pragma once

#include "pctool/modbus/board_operations.h"
#include "pctool/modbus/modbus_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CBoardConnection {
public:
    using Task = std::function<void()>;
    using Post = std::function<void(Task)>;

    // Wi-Fi boards listen on this TCP port; serial boards run at this speed.
    static constexpr int kBoardTcpPort = 5000;
    static constexpr int kSerialBaud = 9600;
    static constexpr int kComModeWifi = 1;
    // The pause between polls, and the one before the first: the board wants a breath
    // after a connect and between requests, and a user another command's turn at the
    // lock.
    static constexpr std::chrono::milliseconds kMonitorPause{100};
    // The grace given to the last poll, and the rest before the close, of a Disconnect.
    static constexpr std::chrono::milliseconds kDisconnectGrace{500};

    struct Target {
        std::string address; // Wi-Fi: host; serial: COM number or device path ("" = 1)
        int comMode = 0;     // kComModeWifi over TCP, anything else serial
        int tcpPort = kBoardTcpPort;
        std::uint8_t slave = 1;
        bool fastTiming = false; // the board's FastTiming: reply-driven waits on its link
    };
    struct ConnectResult {
        bool ok = false;
        std::string reason; // why not, for the log
    };
    using MaskSink = std::function<void(std::uint16_t mask, std::uint64_t generation)>;
    using LinkJob = std::function<void(CModbusLink& link, std::mutex& lock)>;

    explicit CBoardConnection(Post post);
    // Shutdown().
    ~CBoardConnection();
    CBoardConnection(const CBoardConnection&) = delete;
    CBoardConnection& operator=(const CBoardConnection&) = delete;

    // Every new link gets this trace (zelkor's tests and -v style logs). Owner thread,
    // before a Connect.
    void setTrace(CModbusLink::Trace trace) { m_trace = std::move(trace); }

    // Closes any link left open and opens one to `target` on the worker; `done` gets the
    // outcome on the owner's thread.
    void Connect(const Target& target, std::function<void(ConnectResult)> done);

    // Starts polling the open link: m_bMonitoring = 1 here, then the thread. Each word is
    // posted to `sink` with `generation`. Nothing when monitoring already.
    void StartMonitor(std::uint8_t slave, std::uint64_t generation, MaskSink sink);

    // Stops the monitor and closes the link, on the worker in the order the board has
    // always seen: the last poll given its grace and joined, a rest, then the close under
    // the lock; then `closed` on the owner's thread (may be empty). m_bMonitoring drops
    // to 0 here, at once.
    void Disconnect(Task closed);

    // Runs `job` on the worker with the open link and the link lock (the job takes the
    // lock around its transactions); then `done` on the owner's thread. With no link
    // open, `job` is skipped and `done` still posted. `done` may be empty.
    void RunOnLink(LinkJob job, Task done);

    // For exit: drops the jobs not yet started, stops the monitor, waits for the job
    // under way, then closes the link under the lock. Blocks for at most the transaction
    // or connect under way (a long job asks stopping() between its steps). Nothing is
    // posted after it returns. Safe to call twice.
    void Shutdown();

    // True once Shutdown has begun: a job of many transactions (a timer-record transfer)
    // asks it between them and ends early. Any thread.
    bool stopping() const { return m_shutDown.load(); }

    // Queues `task` for the owner's thread through `post`, unless shutting down: what a
    // job reports while it runs (a transfer's progress). Any thread.
    void PostToOwner(Task task);

    std::atomic<int> m_bMonitoring{0};

private:
    void WorkerLoop();
    void Enqueue(Task job);
    void MonitorLoop(std::uint8_t slave, std::uint64_t generation, MaskSink sink);
    // Worker (or Shutdown once the worker is gone): joins the monitor, which must have
    // been told to stop.
    void JoinMonitor();
    void CloseLink();

    Post m_post;
    CModbusLink::Trace m_trace;

    // The link: created and closed by the worker under m_hCommLock while no monitor runs;
    // used by the monitor and the worker's jobs under m_hCommLock.
    std::unique_ptr<CModbusLink> m_pLink;
    std::mutex m_hCommLock;

    // Started on the owner's thread, joined on the worker (which a Disconnect reaches
    // only after the start, through the queue) or by Shutdown after the worker ended.
    std::thread m_monitor;
    // Wakes the monitor from its pause when m_bMonitoring drops.
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;

    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::deque<Task> m_jobs;
    bool m_stopping = false;
    std::atomic<bool> m_shutDown{false};
    std::thread m_worker;
};
