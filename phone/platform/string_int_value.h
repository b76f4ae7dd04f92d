// The integer value of a text as the phone platform's strings give it: leading blanks
// skipped, an optional sign, then decimal digits up to the first other character; 0
// when there are none. A value beyond the range of int gives INT_MAX or INT_MIN, never
// an undefined result. The screens read ports, keep times and device ids this way, so a
// field holding "5s" counts as 5 and "abc" as 0. No Qt; any thread.
#pragma once

#include <string_view>

int intValue(std::string_view text);
