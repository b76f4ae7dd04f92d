// How the simulated module misbehaves while it is being set up by one-key, so tests can
// show what the phone does with a module that answers wrongly or not at all. Separate
// from ModuleFault, which shapes the status replies of a module already on the network.
//
//   none          acknowledges at once with 13 bytes, then reports from its new address
//   no-ack        decodes and logs the block, never answers, never reports
//   short-ack     a 12-byte acknowledgement (the phone must ignore it), then reports
//   long-ack      a 14-byte acknowledgement (likewise), then reports
//   late-ack:MS   the acknowledgement MS ms (default 2000) after the block, then reports
//   early-report  one discovery reply to the phone BEFORE the acknowledgement (which
//                 follows 500 ms later), and no reports after it: the phone must store
//                 no address for a module it has not yet heard acknowledge
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim::module {

class ProvisioningFault {
public:
    enum class Mode { None, NoAck, ShortAck, LongAck, LateAck, EarlyReport };

    static constexpr std::chrono::milliseconds kDefaultLateDelay{2000};
    static constexpr std::chrono::milliseconds kEarlyReportLead{500};

    // "none", "no-ack", "short-ack", "long-ack", "late-ack", "late-ack:MS", "early-report".
    static std::optional<ProvisioningFault> parse(std::string_view text);

    Mode mode() const { return mode_; }

    // Whether a decoded block is answered at all.
    bool acknowledges() const { return mode_ != Mode::NoAck; }
    // The acknowledgement's length.
    std::size_t ackLength() const;
    // How long after the block the acknowledgement leaves.
    std::chrono::milliseconds ackDelay() const;
    // Whether the module reports from its new address once it has acknowledged.
    bool reportsAfterAck() const { return mode_ != Mode::NoAck && mode_ != Mode::EarlyReport; }

    std::string toString() const;

private:
    Mode mode_ = Mode::None;
    std::chrono::milliseconds lateDelay_ = kDefaultLateDelay;
};

} // namespace sim::module
