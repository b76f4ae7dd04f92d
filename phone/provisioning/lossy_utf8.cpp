#include "phone/provisioning/lossy_utf8.h"

namespace provisioning {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool isContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The length of the well-formed sequence starting at data[0], or 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF count as ill-formed).
std::size_t sequenceLength(const std::uint8_t* data, std::size_t available) {
    const std::uint8_t lead = data[0];
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80; // allowed range of the second byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (available < length || data[1] < low || data[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(data[i])) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string lossyUtf8(const std::uint8_t* data, std::size_t length) {
    std::string text;
    text.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        if (std::size_t n = sequenceLength(data + i, length - i); n > 0) {
            text.append(reinterpret_cast<const char*>(data + i), n);
            i += n;
        } else {
            text.append(kReplacement);
            ++i;
        }
    }
    return text;
}

} // namespace provisioning
