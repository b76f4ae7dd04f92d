/*
 * Parses by hand, with no locale and no exceptions: it skips whitespace, reads one sign, then adds
 * digits into a negative long long until the first non-digit.
 */
#include "phone/platform/string_int_value.h"

#include <climits>

int intValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Summed as a negative number: INT_MIN has no positive counterpart.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 - (text[i] - '0');
        // With 32-bit int, "-2147483648" reaches INT_MIN exactly and is kept; one more digit goes
        // below it and clamps.
        if (value < INT_MIN) {
            return negative ? INT_MIN : INT_MAX;
        }
    }
    if (negative) {
        return static_cast<int>(value);
    }
    // With 32-bit int, "2147483648" sums to -2147483648, which is below -INT_MAX, so it gives
    // INT_MAX.
    return value < -static_cast<long long>(INT_MAX) ? INT_MAX : static_cast<int>(-value);
}
