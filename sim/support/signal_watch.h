// Turns the signals a simulator reacts to into a descriptor that its poll() loop waits
// on beside the sockets. The signals are blocked, so they never interrupt a call
// half-way; the loop handles them in order with everything else.
// Call open() before any thread starts: a thread created earlier keeps the signals
// unblocked and would take them.
#pragma once

#include "sim/support/unique_fd.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

class SignalWatch {
public:
    static std::optional<SignalWatch> open(const std::vector<int>& signals, std::string& error);

    int fd() const { return fd_.get(); }

    // The number of one pending signal, or 0 when none is pending (or the read failed,
    // which is logged).
    int take();

private:
    explicit SignalWatch(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

} // namespace sim
