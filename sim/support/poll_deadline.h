// The poll() timeout that wakes a simulator's loop at its next deadline (a pulse end, a
// late reply, a registration, a route expiry) and not before; -1 when nothing is due.
#pragma once

#include <chrono>
#include <optional>

namespace sim {

int pollTimeoutUntil(std::optional<std::chrono::steady_clock::time_point> deadline,
                     std::chrono::steady_clock::time_point now);

} // namespace sim
