// A simulator binary run as a child of a test: started with its stdout on a pipe, so the
// test can wait for the start-up line and read the ports off it; stopped with SIGTERM so
// the test sees the exit code of a clean stop; killed in the destructor whatever
// happened, so a failed test leaves no process behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;

class SimProcess {
public:
    // `stderrPath`: a file that takes the program's log (made or emptied); "" leaves the
    // log on the test's own stderr.
    SimProcess(const std::string& path, const std::vector<std::string>& args,
               const std::string& stderrPath = "");
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first line the program prints, or "" if it printed none in time or exited.
    std::string waitForLine(std::chrono::milliseconds timeout = 5s);

    bool running();
    void signal(int signo);
    pid_t pid() const { return pid_; }

    // SIGTERM, then the exit code; -1 if it did not exit in time (it is then killed) or
    // died of a signal.
    int stop(std::chrono::milliseconds timeout = 5s);

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
};

struct Finished {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program that is expected to exit by itself (usage, bad arguments, a port in
// use), collecting its output.
Finished runToExit(const std::string& path, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = 5s);

// The simulators on 127.0.0.1 with every port of their own choosing.
struct ModuleSim {
    std::unique_ptr<SimProcess> process;
    std::uint16_t tcpPort = 0;
    std::uint16_t udpPort = 0;
};
ModuleSim startModuleSim(const std::vector<std::string>& extraArgs);

struct RelayServerSim {
    std::unique_ptr<SimProcess> process;
    std::uint16_t port = 0;
};
RelayServerSim startRelayServer(const std::vector<std::string>& extraArgs);

// The board simulator; tcpPort stays 0 under --no-tcp, serialPath is empty without
// --pty or --serial.
struct BoardSim {
    std::unique_ptr<SimProcess> process;
    std::uint16_t tcpPort = 0;
    std::string serialPath;
};
BoardSim startBoardSim(const std::vector<std::string>& extraArgs,
                       const std::string& stderrPath = "");

} // namespace simtest
