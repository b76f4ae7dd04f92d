/*
 * Turns the text of the one-key fault option into a ProvisioningFault and back, and derives the
 * acknowledgement's length and delay from its mode. parse and toString both walk kModes, so any
 * name listed there is accepted and printed alike.
 */
#include "sim/module/provisioning_fault.h"

#include "sim/module/module_wire.h"
#include "sim/support/option_reader.h"

namespace sim::module {

namespace {

// As for the status-reply faults: long enough for a demo, short enough for a typo.
constexpr long kMaxDelayMs = 60'000;

struct Named {
    const char* name;
    ProvisioningFault::Mode mode;
};
// Each of the six modes appears once, so toString always finds a name, and its text parses back to
// an equal fault.
constexpr Named kModes[] = {
    {"none", ProvisioningFault::Mode::None},
    {"no-ack", ProvisioningFault::Mode::NoAck},
    {"short-ack", ProvisioningFault::Mode::ShortAck},
    {"long-ack", ProvisioningFault::Mode::LongAck},
    {"late-ack", ProvisioningFault::Mode::LateAck},
    {"early-report", ProvisioningFault::Mode::EarlyReport},
};

} // namespace

std::optional<ProvisioningFault> ProvisioningFault::parse(std::string_view text) {
    // With no colon, substr(0, npos) keeps the whole text as the name. Empty text matches no mode
    // and is refused.
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    ProvisioningFault fault;
    bool known = false;
    for (const Named& named : kModes) {
        if (name == named.name) {
            fault.mode_ = named.mode;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    if (colon != std::string_view::npos) {
        const auto delay = parseInteger(text.substr(colon + 1), 0, kMaxDelayMs);
        // A delay is accepted only after late-ack. "late-ack:1500" waits 1500 ms, "no-ack:5" is
        // refused, and a bare "late-ack" keeps the 2000 ms default.
        if (fault.mode_ != Mode::LateAck || !delay) {
            return std::nullopt;
        }
        fault.lateDelay_ = std::chrono::milliseconds(*delay);
    }
    return fault;
}

std::size_t ProvisioningFault::ackLength() const {
    switch (mode_) {
    case Mode::ShortAck:
        return kOneKeyAckLength - 1;
    case Mode::LongAck:
        return kOneKeyAckLength + 1;
    default:
        return kOneKeyAckLength;
    }
}

std::chrono::milliseconds ProvisioningFault::ackDelay() const {
    switch (mode_) {
    case Mode::LateAck:
        return lateDelay_;
    case Mode::EarlyReport:
        return kEarlyReportLead;
    default:
        return std::chrono::milliseconds{0};
    }
}

std::string ProvisioningFault::toString() const {
    for (const Named& named : kModes) {
        if (named.mode == mode_) {
            std::string text = named.name;
            if (mode_ == Mode::LateAck) {
                // The delay is always written, so the default prints as "late-ack:2000".
                text += ":" + std::to_string(lateDelay_.count());
            }
            return text;
        }
    }
    return "none";
}

} // namespace sim::module
