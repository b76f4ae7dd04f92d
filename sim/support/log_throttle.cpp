/*
 * Rate-limits a log line: admit lets one through per kInterval and counts the rest, and
 * takeHeldBackNote reports that count and resets it.
 */
#include "sim/support/log_throttle.h"

namespace sim {

bool LogThrottle::admit(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ < kInterval) {
        ++heldBack_;
        return false;
    }
    last_ = now;
    return true;
}

std::string LogThrottle::takeHeldBackNote() {
    if (heldBack_ == 0) {
        return "";
    }
    const std::string note = " (" + std::to_string(heldBack_) + " more held back)";
    heldBack_ = 0;
    return note;
}

} // namespace sim
