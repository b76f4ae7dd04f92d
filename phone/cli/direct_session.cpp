#include "phone/cli/direct_session.h"

#include "common/log.h"
#include "phone/protocol/control_data_object.h"

#include <QCoreApplication>

#include <array>
#include <cstring>

DirectSession::DirectSession(const CliOptions& options, std::FILE* out, std::FILE* err)
    : options_(options), out_(out), err_(err) {
    timeout_.setSingleShot(true);
    timeout_.setInterval(kReplyTimeoutMs);
    QObject::connect(&timeout_, &QTimer::timeout, this, [this] {
        std::fprintf(err_, "ampryx-cli: no reply from %s within %d s\n", endpoint().c_str(),
                     kReplyTimeoutMs / 1000);
        finish(1);
    });
}

DirectSession::~DirectSession() {
    if (link_ != nullptr) {
        link_->setObserver(nullptr);
    }
}

std::string DirectSession::endpoint() const {
    return host_ + ":" + std::to_string(options_.port);
}

bool DirectSession::start() {
    ControlDataObject* control = ControlDataObject::init();
    if (options_.host) {
        control->setServerIp(options_.host);
    }
    control->setServerPort(std::to_string(options_.port));
    if (!control->serverIp() || control->serverIp()->empty()) {
        std::fprintf(err_, "ampryx-cli: no module address: give --host HOST, or let discovery "
                           "store one under \"MACIP\"\n");
        return false;
    }
    host_ = *control->serverIp();

    link_ = mySocket::init();
    link_->setObserver(this);
    timeout_.start();
    link_->connectHostByTcp(control->serverIp(), options_.port);
    return true;
}

void DirectSession::linkOpened() {
    const relay::CommandFrame frame = buildCommandFrame(options_);
    link_->writeByte(frame.data(), static_cast<long>(frame.size()));
}

void DirectSession::linkFailed(const std::string& reason) {
    if (finished_) {
        return;
    }
    std::fprintf(err_, "ampryx-cli: cannot reach %s: %s\n", endpoint().c_str(), reason.c_str());
    finish(1);
}

void DirectSession::linkWrote(const std::uint8_t* data, long length, long written) {
    if (options_.verbose) {
        std::fprintf(err_, "%s sent     %s\n", common::timeStamp().c_str(),
                     common::toHex(data, static_cast<std::size_t>(length)).c_str());
    }
    if (written != length) {
        std::fprintf(err_, "ampryx-cli: the frame did not go out to %s\n", endpoint().c_str());
        finish(1);
    }
}

void DirectSession::linkDropped(const std::uint8_t*, long) {
    std::fprintf(err_, "ampryx-cli: the link to %s is not open; frame not sent\n",
                 endpoint().c_str());
    finish(1);
}

void DirectSession::linkRead(const std::uint8_t* data, long length) {
    if (options_.verbose) {
        std::fprintf(err_, "%s received %s\n", common::timeStamp().c_str(),
                     common::toHex(data, static_cast<std::size_t>(length)).c_str());
    }
    // Judge the read as the link did: in a zeroed buffer of one read's size.
    std::array<std::uint8_t, mySocket::kReadLength> buffer{};
    std::memcpy(buffer.data(), data, std::min(static_cast<std::size_t>(length), buffer.size()));
    // The link has already folded a status reply into the control state; anything else
    // is not an answer to our command.
    if (!relay::isTcpStatusReply(buffer.data()) || finished_) {
        return;
    }
    const ControlDataObject* control = ControlDataObject::main();
    std::array<bool, relay::kChannelCount> on{};
    for (std::size_t i = 0; i < on.size(); ++i) {
        on[i] = control->getControlDataByIndex(static_cast<long>(i))->beRun == 1;
    }
    std::fputs(formatChannelStates(on).c_str(), out_);
    std::fflush(out_);
    finish(0);
}

void DirectSession::finish(int exitCode) {
    if (finished_) {
        return;
    }
    finished_ = true;
    timeout_.stop();
    if (link_ != nullptr) {
        link_->setObserver(nullptr);
        link_->disconnect();
    }
    // Queued, so that a failure reported while the link is still being set up (before
    // the event loop runs) still ends the loop.
    QTimer::singleShot(0, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}
