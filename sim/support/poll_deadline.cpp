#include "sim/support/poll_deadline.h"

#include <algorithm>
#include <climits>

namespace sim {

int pollTimeoutUntil(std::optional<std::chrono::steady_clock::time_point> deadline,
                     std::chrono::steady_clock::time_point now) {
    if (!deadline) {
        return -1;
    }
    if (*deadline <= now) {
        return 0;
    }
    // Round up: a loop woken a little early would find nothing due and spin until the
    // deadline in zero-timeout polls.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::min<long long>(wait, INT_MAX));
}

void earliest(std::optional<std::chrono::steady_clock::time_point>& deadline,
              std::optional<std::chrono::steady_clock::time_point> candidate) {
    if (candidate && (!deadline || *candidate < *deadline)) {
        deadline = candidate;
    }
}

} // namespace sim
