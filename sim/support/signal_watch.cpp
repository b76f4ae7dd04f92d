/*
 * Blocks the given signals for the calling thread and opens a non-blocking signalfd on the same
 * set, so a poll() loop can read them one at a time through take(). A failure at either step
 * returns nothing, with the call and its errno text in `error`.
 */
#include "sim/support/signal_watch.h"

#include "sim/support/socket_ops.h"

#include "common/log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr const char* kTag = "signal-watch";
}

std::optional<SignalWatch> SignalWatch::open(const std::vector<int>& signals, std::string& error) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : signals) {
        sigaddset(&set, signo);
    }
    // Blocking comes first because a signal left unblocked is still delivered the usual way
    // instead of being queued for the descriptor.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        error = std::string("sigprocmask: ") + std::strerror(errno);
        return std::nullopt;
    }
    UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd.valid()) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return std::nullopt;
    }
    return SignalWatch(std::move(fd));
}

int SignalWatch::take() {
    signalfd_siginfo info{};
    const ssize_t got = ::read(fd_.get(), &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
    }
    // Nothing pending (EAGAIN) and an interrupted read both return 0 quietly. Other errors are
    // logged and also return 0, which ends the caller's loop.
    if (got < 0 && !wouldBlock(errno)) {
        common::logLine(kTag, "read(signalfd): %s", std::strerror(errno));
    }
    return 0;
}

} // namespace sim
