// Walks a simulator's command line. Options come as "--name VALUE" or "--name=VALUE";
// the caller asks for the next option, then for its value if it takes one. Nothing is
// opened or bound while the command line is read, so a mistake costs no side effect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// What a parsed command line asks for: run, print the usage and exit 0, or print the
// error and the usage on stderr and exit 2.
enum class CommandLineOutcome { Run, Help, UsageError };

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A decimal integer in [min, max]; nothing for any other text.
std::optional<long> parseInteger(std::string_view text, long min, long max);

class ArgReader {
public:
    ArgReader(int argc, const char* const* argv);

    bool atEnd() const { return next_ >= argc_; }

    // The next argument as an option name, without any "=VALUE" part.
    std::string_view nextOption();

    // The current option's value: its "=VALUE" part or else the following argument.
    std::optional<std::string> value();

    // True when the current option carried "=VALUE" that no value() call took: a flag
    // written with a value is a mistake, not something to ignore.
    bool hasUnusedInlineValue() const { return inlineValue_.has_value(); }

private:
    int argc_;
    const char* const* argv_;
    int next_ = 1;
    std::optional<std::string> inlineValue_;
};

} // namespace sim
