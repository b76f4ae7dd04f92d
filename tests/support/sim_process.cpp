/*
 * Starts simulator binaries as child processes with fork and execve, and reads their stdout, or
 * captures it, to learn the ports they chose. SimProcess owns the child's pid and the read end of
 * its stdout pipe. reaped_ and status_ record whether waitpid has already collected the child, so
 * running, stop and the destructor never wait on it twice. runToExit handles programs that exit by
 * themselves and collects their output in temporary files. The start helpers parse the first
 * printed line of each simulator.
 */
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to execve so the child inherits the test's environment.
extern char** environ;

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

// The child dies with the test process: a test that crashes must not leave a simulator
// holding the test runner's output pipe open, which would hang the runner. Only
// async-signal-safe calls between fork and exec. (The signal follows the thread that
// forked: start simulators from the test's own thread.)
constexpr int kExecFailed = 127; // as a shell reports a command it could not run

// Builds the null-terminated argv, with the path as argv[0], before forking, so the child only has
// to call async-signal-safe functions. Returns -1 and records a test failure if fork fails.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, int outFd, int errFd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Taken before fork so the child can compare it with getppid: if the parent died before prctl
    // took effect, no death signal would ever come, so the child exits instead.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork " << path << ": " << std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // The dup2 copies do not carry O_CLOEXEC, so stdout and stderr stay open across execve
        // while the original descriptors close.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent ||
            ::dup2(outFd, STDOUT_FILENO) < 0 || (errFd >= 0 && ::dup2(errFd, STDERR_FILENO) < 0)) {
            ::_exit(kExecFailed);
        }
        ::execve(path.c_str(), argv.data(), environ);
        ::_exit(kExecFailed);
    }
    return pid;
}

// A child that died of a signal counts as -1.
int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `pid` to exit within `timeout`; the raw status, or nothing.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG with a 10 ms sleep gives a wait that can time out; a negative result, such as a
        // pid that is not a child, ends the wait at once.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status;
        }
        if (done < 0 || Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Reads until end of file or a read error.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::uint16_t portAfter(const std::string& line, const char* label) {
    std::smatch match;
    const std::regex pattern(std::string(label) + " [0-9.]+:([0-9]+)");
    if (!std::regex_search(line, match, pattern)) {
        ADD_FAILURE() << "no \"" << label << "\" port in: " << line;
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
}

} // namespace

SimProcess::SimProcess(const std::string& path, const std::vector<std::string>& args,
                       const std::string& stderrPath) {
    int fds[2];
    // If this fails, pid_ and stdout_ stay -1, so waitForLine returns "" and the destructor has
    // nothing to clean up.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    int errFd = -1;
    if (!stderrPath.empty()) {
        errFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // An open failure is recorded, but the child still starts, with its log left on the test's
        // stderr.
        if (errFd < 0) {
            ADD_FAILURE() << "open " << stderrPath << ": " << std::strerror(errno);
        }
    }
    // The parent closes its copy of the write end, so the read end reports end of file once the
    // child exits; the child keeps its own duplicate on stdout.
    pid_ = spawn(path, args, fds[1], errFd);
    ::close(fds[1]);
    if (errFd >= 0) {
        ::close(errFd);
    }
    stdout_ = fds[0];
}

// A child not yet reaped is killed and waited for, whatever state the test left it in.
SimProcess::~SimProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
    }
}

std::string SimProcess::waitForLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Bytes past the first newline stay in pending_ for the next call.
    while (pending_.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || stdout_ < 0) {
            return "";
        }
        pollfd p{stdout_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the deadline check then ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
        if (got <= 0) {
            return ""; // exited before printing a line
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    // Drops the line and its newline; the line is returned without the '\n'.
    pending_.erase(0, end + 1);
    return line;
}

bool SimProcess::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    // Reaping here stores the status, so a later stop can still report the exit code.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void SimProcess::signal(int signo) {
    // ASSERT_TRUE returns from this function on failure, so kill is only sent to a child that has
    // not been reaped.
    ASSERT_TRUE(running()) << "the simulator died";
    ::kill(pid_, signo);
}

int SimProcess::stop(std::chrono::milliseconds timeout) {
    if (!running()) {
        // A child that has already been reaped reports its stored exit code; one that never
        // started reports -1.
        return reaped_ ? exitCodeOf(status_) : -1;
    }
    ::kill(pid_, SIGTERM);
    const auto status = waitFor(pid_, timeout);
    // reaped_ stays false here, so the destructor sends SIGKILL and waits.
    if (!status) {
        return -1; // the destructor kills it
    }
    reaped_ = true;
    status_ = *status;
    return exitCodeOf(status_);
}

Finished runToExit(const std::string& path, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout) {
    Finished result;
    // Files rather than pipes: nothing has to read while the program runs.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return result;
    }
    // If spawn fails, exitCode stays -1 and the drained output is whatever the files hold.
    const pid_t pid = spawn(path, args, ::fileno(out), ::fileno(err));
    if (pid > 0) {
        const auto status = waitFor(pid, timeout);
        if (status) {
            result.exitCode = exitCodeOf(*status);
        } else {
            ADD_FAILURE() << path << " did not exit";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Rewinds each file's descriptor and reads it back through drain.
    for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        ::lseek(::fileno(file), 0, SEEK_SET);
        *text = drain(::fileno(file));
        std::fclose(file);
    }
    return result;
}

ModuleSim startModuleSim(const std::vector<std::string>& extraArgs) {
    // Port 0 lets the system choose, and the start-up line reports the ports actually bound. The
    // extra arguments come after these defaults.
    std::vector<std::string> args = {"--listen", "127.0.0.1", "--tcp-port", "0", "--udp-port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ModuleSim sim;
    sim.process = std::make_unique<SimProcess>(MODULE_SIM_PATH, args);
    const std::string line = sim.process->waitForLine();
    if (line.empty()) {
        ADD_FAILURE() << "ampryx-module-sim printed no start-up line";
        return sim;
    }
    sim.tcpPort = portAfter(line, "TCP");
    sim.udpPort = portAfter(line, "UDP");
    return sim;
}

RelayServerSim startRelayServer(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--listen", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    RelayServerSim sim;
    sim.process = std::make_unique<SimProcess>(RELAY_SERVER_PATH, args);
    const std::string line = sim.process->waitForLine();
    if (line.empty()) {
        ADD_FAILURE() << "ampryx-relay-server printed no start-up line";
        return sim;
    }
    sim.port = portAfter(line, "UDP");
    return sim;
}

BoardSim startBoardSim(const std::vector<std::string>& extraArgs, const std::string& stderrPath) {
    std::vector<std::string> args = {"--listen", "127.0.0.1", "--tcp-port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    BoardSim sim;
    sim.process = std::make_unique<SimProcess>(BOARD_SIM_PATH, args, stderrPath);
    const std::string line = sim.process->waitForLine();
    if (line.empty()) {
        ADD_FAILURE() << "zelkor-board-sim printed no start-up line";
        return sim;
    }
    // Searches the defaults and the extra arguments together.
    if (std::find(args.begin(), args.end(), "--no-tcp") == args.end()) {
        sim.tcpPort = portAfter(line, "TCP");
    }
    std::smatch match;
    // The serial path is the text after "serial ", up to the next comma or the end of the line.
    if (std::regex_search(line, match, std::regex("serial ([^,]+)"))) {
        sim.serialPath = match[1].str();
    }
    return sim;
}

} // namespace simtest
