// Every simulator's command line, read one way. A simulator declares its flags and its
// options, each with what it does to the settings, and reads the command line once:
// options come as "--name VALUE" or "--name=VALUE", -h and --help ask for the usage
// wherever they stand. Nothing is opened or bound while the command line is read, so a
// mistake costs no side effect.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What a parsed command line asks for: run, print the usage and exit 0, or print the
// error and the usage on stderr and exit 2.
enum class CommandLineOutcome { Run, Help, UsageError };

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A decimal integer in [min, max]; nothing for any other text.
std::optional<long> parseInteger(std::string_view text, long min, long max);

// A whole number of seconds in [min, max].
std::optional<std::chrono::seconds> parseSeconds(std::string_view text, long min, long max);

// What every simulator's `parse(argc, argv)` returns.
template <class Options> struct ParsedCommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::Run;
    Options options;
    std::string error; // for UsageError
};

class OptionReader {
public:
    // Stores what an option's text means; false when the text is no value for it.
    using Take = std::function<bool(const std::string& value)>;

    // A flag, under each of its names ("-v", "--verbose"); `set` runs when it is given.
    void flag(std::initializer_list<std::string_view> names, std::function<void()> set);

    // An option with a value.
    void option(std::string_view name, Take take);

    // Reads argv[1] on, in order. On a mistake (an unknown option, a value missing or no
    // good, a flag written with a value) `error` says which, naming the option.
    CommandLineOutcome read(int argc, const char* const* argv, std::string& error) const;

private:
    struct Flag {
        std::vector<std::string> names;
        std::function<void()> set;
    };
    struct Option {
        std::string name;
        Take take;
    };

    std::vector<Flag> flags_;
    std::vector<Option> options_;
};

// The Take of an option whose text `parse` turns into a value for `target` (an optional
// of anything that converts to it), or into nothing when the text is no good.
template <class T, class Parse> OptionReader::Take into(T& target, Parse parse) {
    return [&target, parse](const std::string& text) {
        const auto value = parse(text);
        if (!value) {
            return false;
        }
        target = static_cast<T>(*value);
        return true;
    };
}

} // namespace sim
