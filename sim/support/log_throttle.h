// Keeps a peer from writing the log: a kind of line that the peer can provoke without
// end (bytes that start no frame, frames refused) goes out at most once per interval, and
// the next line that goes out says how many were held back meanwhile. A client streaming
// noise then costs a line a second, not a line a read.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace sim {

class LogThrottle {
public:
    static constexpr std::chrono::seconds kInterval{1};

    // True when a line may go out at `now`; otherwise the line is counted as held back.
    bool admit(std::chrono::steady_clock::time_point now);

    std::size_t heldBack() const { return heldBack_; }

    // " (3 more held back)" for the line that goes out, or "" when none was; the count
    // starts again.
    std::string takeHeldBackNote();

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::size_t heldBack_ = 0;
};

} // namespace sim
