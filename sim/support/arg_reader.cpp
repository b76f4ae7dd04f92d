/*
 * Walks argv from index 1. nextOption splits "--name=VALUE" and holds the value, and value()
 * returns that held value or else consumes the following argument, so value() belongs right after
 * its nextOption.
 */
#include "sim/support/arg_reader.h"

#include <charconv>

namespace sim {

std::optional<long> parseInteger(std::string_view text, long min, long max) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr != end rejects trailing text such as "80x", and text too large for a long fails with an
    // errc.
    if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

ArgReader::ArgReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

std::string_view ArgReader::nextOption() {
    // Drops an unread inline value from the previous option so it cannot pass as this option's
    // value.
    inlineValue_.reset();
    if (atEnd()) {
        return {};
    }
    std::string_view arg = argv_[next_++];
    const auto equals = arg.find('=');
    // Only "--" arguments are split, so "-p=5" stays one name.
    if (arg.starts_with("--") && equals != std::string_view::npos) {
        inlineValue_ = std::string(arg.substr(equals + 1));
        arg = arg.substr(0, equals);
    }
    return arg;
}

std::optional<std::string> ArgReader::value() {
    if (inlineValue_) {
        std::optional<std::string> taken = std::move(inlineValue_);
        inlineValue_.reset();
        return taken;
    }
    if (atEnd()) {
        return std::nullopt;
    }
    return std::string(argv_[next_++]);
}

} // namespace sim
