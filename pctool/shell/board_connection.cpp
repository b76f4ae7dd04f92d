#include "pctool/shell/board_connection.h"

#include "common/log.h"

namespace {

constexpr const char* kTag = "shell.board_connection";

} // namespace

CBoardConnection::CBoardConnection(Post post) : m_post(std::move(post)) {
    m_worker = std::thread([this] { WorkerLoop(); });
}

CBoardConnection::~CBoardConnection() {
    Shutdown();
}

void CBoardConnection::PostToOwner(Task task) {
    if (task && !m_shutDown.load()) {
        m_post(std::move(task));
    }
}

void CBoardConnection::Enqueue(Task job) {
    {
        const std::lock_guard<std::mutex> hold(m_queueLock);
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_queueWake.notify_one();
}

void CBoardConnection::WorkerLoop() {
    for (;;) {
        Task job;
        {
            std::unique_lock<std::mutex> hold(m_queueLock);
            m_queueWake.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void CBoardConnection::Connect(const Target& target, std::function<void(ConnectResult)> done) {
    Enqueue([this, target, done = std::move(done)] {
        // A connect while monitoring is refused by the owner; a link left open by a failed
        // attempt (or never closed) goes before a new one takes its place.
        JoinMonitor();
        CloseLink();
        auto link = std::make_unique<CModbusLink>();
        if (m_trace) {
            link->setTrace(m_trace);
        }
        link->setFastTiming(target.fastTiming);
        ConnectResult result;
        if (target.comMode == kComModeWifi) {
            result.ok = link->ConnectTcp(target.address, target.tcpPort) == 1;
            if (result.ok) {
                link->tcpMode = 1;
            } else {
                result.reason = target.address + ":" + std::to_string(target.tcpPort) + ": " +
                                link->tcpConnectError();
            }
        } else {
            // An empty address opens the first port, as the Windows tool opened COM1.
            const std::string port = target.address.empty() ? "1" : target.address;
            result.ok = link->OpenSerial(port, kSerialBaud) == 1;
            if (result.ok) {
                link->tcpMode = 0;
            } else {
                result.reason = link->serialOpenErrorText();
            }
        }
        if (!result.ok) {
            common::logLine(kTag, "connect to \"%s\" failed: %s", target.address.c_str(),
                            result.reason.c_str());
            link->Close();
            link.reset();
        }
        {
            const std::lock_guard<std::mutex> hold(m_hCommLock);
            m_pLink = std::move(link);
        }
        PostToOwner([done, result] { done(result); });
    });
}

void CBoardConnection::StartMonitor(std::uint8_t slave, std::uint64_t generation, MaskSink sink) {
    if (m_bMonitoring.load() != 0 || m_monitor.joinable()) {
        return;
    }
    // Set here, before the thread exists: a Disconnect that follows at once sees it and
    // stops the thread instead of leaving it to poll a link nobody will close.
    m_bMonitoring.store(1);
    m_monitor = std::thread([this, slave, generation, sink = std::move(sink)] {
        MonitorLoop(slave, generation, sink);
    });
}

void CBoardConnection::MonitorLoop(std::uint8_t slave, std::uint64_t generation, MaskSink sink) {
    auto pause = [this] {
        std::unique_lock<std::mutex> hold(m_pauseLock);
        return !m_pauseWake.wait_for(hold, kMonitorPause,
                                     [this] { return m_bMonitoring.load() == 0; });
    };
    // A failed poll shows the last good word again (open before the first).
    std::uint16_t mask = 0;
    if (!pause()) {
        return;
    }
    while (m_bMonitoring.load() == 1) {
        // The link outlives this thread: it is closed only after the join.
        if (const std::optional<std::uint16_t> word = readOutputs(*m_pLink, m_hCommLock, slave)) {
            mask = *word;
        }
        PostToOwner([sink, mask, generation] { sink(mask, generation); });
        if (!pause()) {
            break;
        }
    }
}

void CBoardConnection::JoinMonitor() {
    if (m_monitor.joinable()) {
        m_monitor.join();
    }
}

void CBoardConnection::CloseLink() {
    // Under the lock: a receive of another thread never runs on a closed descriptor.
    const std::lock_guard<std::mutex> hold(m_hCommLock);
    if (m_pLink) {
        m_pLink->Close();
        m_pLink.reset();
    }
}

void CBoardConnection::Disconnect(Task closed) {
    {
        const std::lock_guard<std::mutex> hold(m_pauseLock);
        m_bMonitoring.store(0);
    }
    m_pauseWake.notify_all();
    Enqueue([this, closed = std::move(closed)] {
        // Rests that Shutdown cuts short: the board sees the same order either way.
        auto rest = [this] {
            std::unique_lock<std::mutex> hold(m_queueLock);
            m_queueWake.wait_for(hold, kDisconnectGrace, [this] { return m_stopping; });
        };
        rest();
        JoinMonitor();
        rest();
        CloseLink();
        PostToOwner(closed);
    });
}

void CBoardConnection::RunOnLink(LinkJob job, Task done) {
    Enqueue([this, job = std::move(job), done = std::move(done)] {
        // Only this thread replaces the link, so it may look without the lock.
        if (m_pLink) {
            job(*m_pLink, m_hCommLock);
        }
        PostToOwner(done);
    });
}

void CBoardConnection::Shutdown() {
    m_shutDown.store(true);
    {
        const std::lock_guard<std::mutex> hold(m_pauseLock);
        m_bMonitoring.store(0);
    }
    m_pauseWake.notify_all();
    {
        const std::lock_guard<std::mutex> hold(m_queueLock);
        m_stopping = true;
        m_jobs.clear();
    }
    m_queueWake.notify_all();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    JoinMonitor();
    CloseLink();
}
