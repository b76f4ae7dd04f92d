#include "phone/cli/cli_session.h"

#include "common/log.h"

#include <QCoreApplication>

CliSession::CliSession(const CliOptions& options, std::FILE* out, std::FILE* err)
    : options_(options), out_(out), err_(err) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer); // "--seconds 1" means a second, not 0.95
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        if (!finished_) {
            onTimeout();
        }
    });
}

void CliSession::startTimer(int milliseconds) {
    timer_.start(milliseconds);
}

void CliSession::traceFrame(const char* direction, const std::uint8_t* data, std::size_t length) {
    if (options_.verbose) {
        std::fprintf(err_, "%s %-8s %s\n", common::timeStamp().c_str(), direction,
                     common::toHex(data, length).c_str());
    }
}

void CliSession::printStates(const std::array<bool, relay::kChannelCount>& on) {
    std::fputs(formatChannelStates(on).c_str(), out_);
    std::fflush(out_);
}

void CliSession::fail(const std::string& message) {
    if (finished_) {
        return;
    }
    std::fprintf(err_, "ampryx-cli: %s\n", message.c_str());
    finish(1);
}

void CliSession::finish(int exitCode) {
    if (finished_) {
        return;
    }
    finished_ = true;
    timer_.stop();
    // Queued, so that a failure reported while the exchange is still being set up
    // (before the event loop runs) still ends the loop.
    QTimer::singleShot(0, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}
