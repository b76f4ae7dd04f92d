/*
 * Runs one command over the app's TCP link. start() settles the module address in the control
 * state, makes this session the link's observer, arms the reply timer and connects. The link's
 * callbacks drive the rest: linkOpened sends the command frame, linkWrote and linkDropped catch a
 * frame that did not leave, and linkStatusReply prints the channels from the control state. Every
 * ending path goes through end(), which detaches and disconnects the link before setting the exit
 * code.
 */
#include "phone/cli/direct_session.h"

#include "phone/protocol/control_data_object.h"

#include <array>

// The session never deletes link_; detaching here keeps the link from calling back into a
// destroyed observer.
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
    // The port is always set, but the address comes only from --host or from whatever the control
    // state already held; an empty one fails before any connection is tried.
    if (!control->serverIp() || control->serverIp()->empty()) {
        std::fprintf(err_, "ampryx-cli: no module address: give --host HOST, or let discovery "
                           "store one under \"MACIP\"\n");
        return false;
    }
    host_ = *control->serverIp();

    link_ = mySocket::init();
    link_->setObserver(this);
    startTimer(kReplyTimeoutMs);
    link_->connectHostByTcp(control->serverIp(), options_.port);
    return true;
}

void DirectSession::onTimeout() {
    std::fprintf(err_, "ampryx-cli: no reply from %s within %d s\n", endpoint().c_str(),
                 kReplyTimeoutMs / 1000);
    end(1);
}

void DirectSession::linkOpened() {
    const relay::CommandFrame frame = buildCommandFrame(options_);
    link_->writeByte(frame.data(), static_cast<long>(frame.size()));
}

void DirectSession::linkFailed(const std::string& reason) {
    if (!finished()) {
        std::fprintf(err_, "ampryx-cli: cannot reach %s: %s\n", endpoint().c_str(), reason.c_str());
        end(1);
    }
}

void DirectSession::linkWrote(const std::uint8_t* data, long length, long written) {
    traceFrame("sent", data, static_cast<std::size_t>(length));
    if (written != length) {
        fail("the frame did not go out to " + endpoint());
    }
}

void DirectSession::linkDropped(const std::uint8_t*, long) {
    fail("the link to " + endpoint() + " is not open; frame not sent");
}

void DirectSession::linkRead(const std::uint8_t* data, long length) {
    traceFrame("received", data, static_cast<std::size_t>(length));
}

void DirectSession::linkStatusReply(const std::uint8_t*) {
    // The link has already folded the reply into the control state; what else the module
    // sends is not an answer to our command.
    if (finished()) {
        return;
    }
    const ControlDataObject* control = ControlDataObject::main();
    std::array<bool, relay::kChannelCount> on{};
    for (std::size_t i = 0; i < on.size(); ++i) {
        // Only a beRun of exactly 1 counts as on; any other value prints as off.
        on[i] = control->getControlDataByIndex(static_cast<long>(i))->beRun == 1;
    }
    printStates(on);
    end(0);
}

void DirectSession::end(int exitCode) {
    if (link_ != nullptr) {
        link_->setObserver(nullptr);
        link_->disconnect();
    }
    finish(exitCode);
}
