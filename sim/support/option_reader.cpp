/*
 * Reads a command line against flags and options registered beforehand, stopping at the first help
 * request or mistake. Each argument is split into a name and an optional inline value, then
 * matched against help, then the flags, then the options. An option hands its inline value, or
 * else the next argument, to its Take. Callbacks run as arguments are read, so settings made
 * before a mistake stay made.
 */
#include "sim/support/option_reader.h"

#include <algorithm>
#include <charconv>

namespace sim {

namespace {

bool isHelp(std::string_view name) {
    return name == "-h" || name == "--help";
}

} // namespace

std::optional<long> parseInteger(std::string_view text, long min, long max) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Example: parseSeconds("15", 1, 3600) gives 15 s, and "1.5" fails because parseInteger takes no
// fraction.
std::optional<std::chrono::seconds> parseSeconds(std::string_view text, long min, long max) {
    const auto value = parseInteger(text, min, max);
    return value ? std::optional(std::chrono::seconds(*value)) : std::nullopt;
}

void OptionReader::flag(std::initializer_list<std::string_view> names, std::function<void()> set) {
    // The names are copied into strings, so the views need not outlive this call.
    flags_.push_back({{names.begin(), names.end()}, std::move(set)});
}

void OptionReader::option(std::string_view name, Take take) {
    options_.push_back({std::string(name), std::move(take)});
}

CommandLineOutcome OptionReader::read(int argc, const char* const* argv, std::string& error) const {
    for (int next = 1; next < argc;) {
        std::string name = argv[next++];
        std::optional<std::string> inlineValue;
        const auto equals = name.find('=');
        // Only "--" arguments split, so "-v=1" is looked up whole under that name.
        if (name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.erase(equals);
        }
        const auto flag = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) {
            return std::find(f.names.begin(), f.names.end(), name) != f.names.end();
        });
        // Help is tested first, so -h and --help need no registration; arguments after them are
        // never examined.
        if (isHelp(name) || flag != flags_.end()) {
            // A flag written with a value is a mistake, not something to ignore.
            if (inlineValue) {
                error = name + " takes no value";
                return CommandLineOutcome::UsageError;
            }
            if (isHelp(name)) {
                return CommandLineOutcome::Help;
            }
            // The flag iterator is valid here: isHelp was false, so the lookup must have found a
            // flag.
            flag->set();
            continue;
        }
        const auto option = std::find_if(options_.begin(), options_.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == options_.end()) {
            error = "unknown option " + name;
            return CommandLineOutcome::UsageError;
        }
        // Example: "--port" as the last argument fails here, while "--port=" carries an empty
        // inline value on to Take.
        if (!inlineValue && next >= argc) {
            error = name + " needs a value";
            return CommandLineOutcome::UsageError;
        }
        // The next argument is taken even if it starts with '-', so "--port -v" hands "-v" to the
        // port's Take.
        const std::string value = inlineValue ? *inlineValue : std::string(argv[next++]);
        if (!option->take(value)) {
            error = "bad value for " + name + ": \"" + value + "\"";
            return CommandLineOutcome::UsageError;
        }
    }
    return CommandLineOutcome::Run;
}

} // namespace sim
