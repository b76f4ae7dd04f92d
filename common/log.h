// The diagnostic log of both programs and the simulators: one line per message on
// stderr, "HH:MM:SS.mmm [tag] text". Each file logs under a tag of its own so that a
// line says where it came from. Tests install a sink to read what was logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace common {

void logLine(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives the message text without time stamp or tag; nullptr restores stderr.
using LogSink = std::function<void(const std::string& tag, const std::string& text)>;
void setLogSink(LogSink sink);

// The value of one hex digit (either case), or -1 for any other character. MAC texts
// are read with it on both sides of the wire.
int hexDigitValue(char c);

// "01 50 CE 01 03 01 03": how every frame is shown in logs and on the command line.
std::string toHex(const std::uint8_t* data, std::size_t length);

// The wall-clock time as "HH:MM:SS.mmm", the stamp of log lines and hex traces.
std::string timeStamp();
// The same for a moment taken earlier: a trace can note the time and write the line later.
std::string timeStamp(std::chrono::system_clock::time_point at);

} // namespace common
