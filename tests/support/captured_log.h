// What the program logs while one object lives, each line "tag: text", from any thread;
// the log goes back to stderr at the end. Header only, on common's log.
#pragma once

#include "common/log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testlog {

class CapturedLog {
public:
    CapturedLog() {
        common::setLogSink([this](const std::string& tag, const std::string& text) {
            const std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(tag + ": " + text);
        });
    }
    ~CapturedLog() { common::setLogSink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // How many lines hold `part`.
    long count(const std::string& part) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
    void clear() {
        const std::lock_guard<std::mutex> hold(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace testlog
