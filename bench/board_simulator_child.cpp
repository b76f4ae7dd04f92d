/*
 * Starts the board simulator as a child process with its stdout on a pipe, reads its first line,
 * and parses the TCP port and pty path from it; the destructor terminates and reaps the child.
 */
#include "bench/board_simulator_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds plus nanoseconds as one figure: 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

BoardSimulatorChild::BoardSimulatorChild(const char* path,
                                         const std::vector<std::string>& extraArgs) {
    // Built before the fork: the child only execs.
    std::vector<std::string> args = {path, "--listen", "127.0.0.1", "--tcp-port", "0", "--pty"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_ = fork();
    if (pid_ < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        // Its connection log would interleave with the figures.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDERR_FILENO);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        execv(path, argv.data());
        std::perror("exec zelkor-board-sim");
        _exit(127);
    }
    ::close(fds[1]);
    char c = 0;
    // Reads a byte at a time, so nothing past the first newline is taken; end of file also stops
    // it, leaving ok() false if the line names nothing.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        line_.push_back(c);
    }
    ::close(fds[0]);

    std::smatch m;
    if (std::regex_search(line_, m, std::regex("TCP [0-9.]+:([0-9]+)"))) {
        tcpPort_ = std::atoi(m[1].str().c_str());
    }
    if (std::regex_search(line_, m, std::regex("serial (/[^ ,]+)"))) {
        ptyPath_ = m[1];
    }
}

BoardSimulatorChild::~BoardSimulatorChild() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}
