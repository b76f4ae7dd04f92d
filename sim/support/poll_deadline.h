// The poll() timeout that wakes a simulator's loop at its next deadline (a pulse end, a
// late reply, a registration, a route expiry) and not before; -1 when nothing is due.
#pragma once

#include <chrono>
#include <optional>

namespace sim {

int pollTimeoutUntil(std::optional<std::chrono::steady_clock::time_point> deadline,
                     std::chrono::steady_clock::time_point now);

// Moves `deadline` earlier to `candidate` when that is due first; an absent candidate
// changes nothing. A loop gathers its next wake-up from every timer with it.
void earliest(std::optional<std::chrono::steady_clock::time_point>& deadline,
              std::optional<std::chrono::steady_clock::time_point> candidate);

} // namespace sim
