/*
 * Parses the fault option text, turns one reply into timed pieces according to the mode, and steps
 * or clears the mode at run time. next and cleared copy the fault and change only the mode, so a
 * late:MS or split:MS delay given at start-up survives cycling back to that mode.
 */
#include "sim/module/module_fault.h"

#include "sim/support/option_reader.h"

namespace sim::module {

namespace {

// Long enough for any demo, short enough that a typo does not hang a test for days.
constexpr long kMaxDelayMs = 60'000;

std::optional<std::chrono::milliseconds> parseDelay(std::string_view text) {
    // The range handed over is 0 to 60000 ms inclusive, so late:0 and split:0 are accepted.
    const auto value = parseInteger(text, 0, kMaxDelayMs);
    if (!value) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(*value);
}

} // namespace

std::optional<ModuleFault> ModuleFault::parse(std::string_view text) {
    // With no colon, substr(0, npos) yields the whole text and no delay is set, so the defaults
    // stand.
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    std::optional<std::chrono::milliseconds> delay;
    if (colon != std::string_view::npos) {
        delay = parseDelay(text.substr(colon + 1));
        if (!delay) {
            return std::nullopt;
        }
    }
    ModuleFault fault;
    // Example: "late:250" gives Late with a 250 ms delay; "split" gives Split with the default 100
    // ms gap.
    if (name == "late" || name == "split") {
        fault.mode_ = name == "late" ? Mode::Late : Mode::Split;
        if (delay) {
            (name == "late" ? fault.lateDelay_ : fault.splitGap_) = *delay;
        }
        return fault;
    }
    // Only late and split take a delay, so "none:5", "silent:5", or an unknown name with a valid
    // delay, is refused here.
    if (colon != std::string_view::npos) {
        return std::nullopt;
    }
    if (name == "none") {
        return fault;
    }
    if (name == "silent") {
        fault.mode_ = Mode::Silent;
        return fault;
    }
    return std::nullopt;
}

std::vector<ReplyPiece> ModuleFault::shape(std::vector<std::uint8_t> reply, Route route) const {
    switch (mode_) {
    case Mode::Silent:
        return {};
    case Mode::Late:
        return {ReplyPiece{lateDelay_, std::move(reply)}};
    case Mode::Split:
        // A reply of kSplitAt bytes or fewer, or any reply on the relay route, falls through and
        // goes whole. Example: a 5-byte reply goes out as 3 bytes at once, then 2 bytes after
        // splitGap_.
        if (route == Route::Tcp && reply.size() > kSplitAt) {
            const auto cut = reply.begin() + static_cast<std::ptrdiff_t>(kSplitAt);
            // {} is a zero duration, so the first piece leaves at once.
            return {ReplyPiece{{}, {reply.begin(), cut}},
                    ReplyPiece{splitGap_, {cut, reply.end()}}};
        }
        break;
    case Mode::None:
        break;
    }
    return {ReplyPiece{{}, std::move(reply)}};
}

ModuleFault ModuleFault::next() const {
    ModuleFault fault = *this;
    switch (mode_) {
    case Mode::None:
        fault.mode_ = Mode::Silent;
        break;
    case Mode::Silent:
        fault.mode_ = Mode::Late;
        break;
    case Mode::Late:
        fault.mode_ = Mode::Split;
        break;
    case Mode::Split:
        fault.mode_ = Mode::None;
        break;
    }
    return fault;
}

ModuleFault ModuleFault::cleared() const {
    ModuleFault fault = *this;
    fault.mode_ = Mode::None;
    return fault;
}

std::string ModuleFault::toString() const {
    switch (mode_) {
    case Mode::None:
        return "none";
    case Mode::Silent:
        return "silent";
    case Mode::Late:
        return "late:" + std::to_string(lateDelay_.count());
    case Mode::Split:
        return "split:" + std::to_string(splitGap_.count());
    }
    // Reached only if mode_ holds a value outside the four enumerators.
    return "?";
}

} // namespace sim::module
