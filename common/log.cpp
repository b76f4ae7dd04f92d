/*
 * Formats printf-style messages and hands them to the installed sink, or, when none is set, writes
 * a stamped line to stderr. One mutex orders every sink change and every delivery. Also holds the
 * hex and time-stamp helpers the logs use.
 */
#include "common/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace common {

namespace {

// Function-local statics are built on first use, so the first log call creates the mutex and the
// empty sink.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& sink() {
    static LogSink s;
    return s;
}

} // namespace

std::string timeStamp() {
    return timeStamp(std::chrono::system_clock::now());
}

std::string timeStamp(std::chrono::system_clock::time_point now) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The remainder gives only the millisecond part of the current second: 12.345 s past a minute
    // ends the stamp in ".345".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buf;
}

void logLine(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This first pass on a copy only measures the text, because a va_list cannot be read twice.
    // The second pass writes into a string of exactly that size; the +1 lets vsnprintf put its
    // terminating NUL in the byte std::string keeps past its size.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? static_cast<std::size_t>(needed) : 0, '\0');
    if (needed > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);

    // The sink runs with the non-recursive mutex held, so a sink must not call logLine or
    // setLogSink itself.
    const std::lock_guard<std::mutex> lock(sinkMutex());
    if (sink()) {
        sink()(tag, text);
        return;
    }
    std::fprintf(stderr, "%s [%s] %s\n", timeStamp().c_str(), tag, text.c_str());
}

void setLogSink(LogSink s) {
    const std::lock_guard<std::mutex> lock(sinkMutex());
    sink() = std::move(s);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string toHex(const std::uint8_t* data, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Each byte takes three characters except that the first has no separator, so this covers the
    // whole result. Three bytes give "01 50 CE", which is 8 characters.
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) {
            out.push_back(' ');
        }
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

} // namespace common
