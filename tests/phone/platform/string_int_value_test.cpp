// The integer value of the screens' texts: what counts, and what a value too large for
// an int becomes.
#include "phone/platform/string_int_value.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(IntValue, ReadsLeadingDigitsAndClampsWhatDoesNotFitAnInt) {
    struct Case {
        const char* text;
        int value;
    };
    for (const Case& c : {Case{"5", 5}, Case{"  12s", 12}, Case{"-7", -7}, Case{"+3", 3},
                          Case{"", 0}, Case{"abc", 0}, Case{"-", 0}, Case{"2147483647", INT_MAX},
                          Case{"2147483648", INT_MAX}, Case{"99999999999999999999", INT_MAX},
                          Case{"-2147483648", INT_MIN}, Case{"-2147483649", INT_MIN}}) {
        EXPECT_EQ(intValue(c.text), c.value) << '"' << c.text << '"';
    }
}

} // namespace
