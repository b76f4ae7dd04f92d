// What every ampryx-cli command shares: the event loop's exit code, the time limit on
// the answer, the hex trace of -v, and printing the channel states. Each mode (direct,
// relay, discover) is one subclass that starts its exchange and calls finish().
#pragma once

#include "phone/cli/cli_options.h"

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <string>

class CliSession : public QObject {
public:
    static constexpr int kReplyTimeoutMs = 3000;

    CliSession(const CliOptions& options, std::FILE* out, std::FILE* err);
    ~CliSession() override = default;

    // Starts the exchange; the caller then runs the event loop, whose result is the exit
    // code. Returns false (after printing why) when nothing could be started.
    virtual bool start() = 0;

protected:
    // Starts the time limit; on expiry `onTimeout` runs and decides the exit code.
    void startTimer(int milliseconds);
    virtual void onTimeout() = 0;

    void traceFrame(const char* direction, const std::uint8_t* data, std::size_t length);
    void printStates(const std::array<bool, relay::kChannelCount>& on);
    void fail(const std::string& message);
    // Ends the event loop with this code once; later calls change nothing.
    void finish(int exitCode);
    bool finished() const { return finished_; }

    const CliOptions options_;
    std::FILE* const out_;
    std::FILE* const err_;

private:
    QTimer timer_;
    bool finished_ = false;
};
