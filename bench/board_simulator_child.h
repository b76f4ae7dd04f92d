// The board simulator as a child process of a benchmark, on 127.0.0.1 with a port the
// system picks and a pty of its own, and the process's own CPU clock: what the Zelkor
// benchmarks share.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The scheduler's own account of the process's run time: exact, where the tick-sampled
// figures of getrusage charge a whole tick to a process that happens to wake on one.
double processCpuSeconds();

class BoardSimulatorChild {
public:
    // Starts `path` (with `extraArgs` after the bench's own) and reads its start-up line;
    // ok() tells whether it named its TCP port and its pty.
    explicit BoardSimulatorChild(const char* path, const std::vector<std::string>& extraArgs = {});
    // Stops the simulator (SIGTERM) and waits for it.
    ~BoardSimulatorChild();
    BoardSimulatorChild(const BoardSimulatorChild&) = delete;
    BoardSimulatorChild& operator=(const BoardSimulatorChild&) = delete;

    bool ok() const { return tcpPort_ > 0 && !ptyPath_.empty(); }
    const std::string& startupLine() const { return line_; }
    int tcpPort() const { return tcpPort_; }
    const std::string& ptyPath() const { return ptyPath_; }

private:
    pid_t pid_ = -1;
    std::string line_;
    int tcpPort_ = 0;
    std::string ptyPath_;
};
