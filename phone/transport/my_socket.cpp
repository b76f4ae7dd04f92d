/*
 * Keeps the app's one TCP link to the relay: a factory makes an input and output stream pair, both
 * streams send their events to this object, and writes go out on the output stream only after an
 * open has been seen. Incoming bytes collect in received_, where takeReplies cuts out whole status
 * replies, copies each channel's on flag into the shared control state and keeps any partial tail
 * for the next read. Open and failure are each reported once per connection, to the log and to the
 * observer, and every read that brings bytes or an error posts the control pad's update
 * notification.
 */
#include "phone/transport/my_socket.h"

#include "common/log.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/tcp_stream_pair.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr const char* kTag = "mySocket";
constexpr const char* kPeerClosedText = "connection closed by peer";

// Never destroyed: the link must not tear its socket down after the event loop and the
// application object are gone at exit.
mySocket*& sharedInstance() {
    static mySocket* instance = nullptr;
    return instance;
}

} // namespace

mySocket* mySocket::main() {
    return sharedInstance();
}

mySocket* mySocket::init() {
    if (sharedInstance() == nullptr) {
        sharedInstance() = new mySocket();
    }
    return sharedInstance();
}

// The app's link dials out through the platform's socket pair; the other constructor lets a caller
// supply its own factory.
mySocket::mySocket() : mySocket(createStreamPairWithSocketToHost) {}

mySocket::mySocket(StreamPairFactory factory) : factory_(std::move(factory)) {}

mySocket::~mySocket() {
    disconnect();
}

void mySocket::connectHostByTcp(const std::optional<std::string>& host, std::int32_t port) {
    // Closing the old pair first leaves only one connection delivering events, and clearing the
    // flags lets this connection report its own open and failure.
    disconnect();
    openReported_ = false;
    failureReported_ = false;

    if (!host || host->empty()) {
        reportFailure("no host set; the link stays closed");
        return;
    }
    // An empty factory yields an empty pair and so takes the same failure path as a refused
    // creation.
    StreamPair pair = factory_ ? factory_(*host, port) : StreamPair{};
    if (!pair.input || !pair.output) {
        reportFailure("no connection to " + *host + ":" + std::to_string(port) +
                      " could be created; the link stays closed");
        return;
    }
    common::logLine(kTag, "connecting to %s:%d", host->c_str(), static_cast<int>(port));

    // Closing either stream then closes the socket, so a disconnect leaves nothing open.
    pair.input->setShouldCloseNativeSocket(true);
    pair.output->setShouldCloseNativeSocket(true);

    tcpInStream = std::move(pair.input);
    tcpInStream->setDelegate(this);
    tcpInStream->open();

    tcpOutStream = std::move(pair.output);
    tcpOutStream->setDelegate(this);
    tcpOutStream->open();
}

void mySocket::disconnect() {
    // A new connection starts a new stream: no half reply carries over into it.
    held_ = 0;
    if (tcpInStream) {
        tcpInStream->close();
        tcpInStream->setDelegate(nullptr);
    }
    if (tcpOutStream) {
        tcpOutStream->close();
        tcpOutStream->setDelegate(nullptr);
    }
    tcpInStream.reset();
    tcpOutStream.reset();
}

void mySocket::writeByte(const std::uint8_t* bytes, long length) {
    if (bytes == nullptr || length < 0) {
        common::logLine(kTag, "refused a frame without bytes or with length %ld", length);
        return;
    }
    if (beConnect_ != 1 || !tcpOutStream) {
        common::logLine(kTag, "frame dropped, %s: %s",
                        beConnect_ != 1 ? "no connection has opened" : "not connected",
                        common::toHex(bytes, static_cast<std::size_t>(length)).c_str());
        if (observer_ != nullptr) {
            observer_->linkDropped(bytes, length);
        }
        return;
    }
    // The written count goes to the observer unchanged, so a short or failed write shows there;
    // nothing is retried here.
    const long written = tcpOutStream->write(bytes, static_cast<std::size_t>(length));
    if (observer_ != nullptr) {
        observer_->linkWrote(bytes, length, written);
    }
}

void mySocket::handleEvent(Stream& stream, StreamEvent event) {
    switch (event) {
    case StreamEvent::OpenCompleted:
        beConnect_ = 1;
        // Both streams send OpenCompleted; the flag lets only the first reach the log and the
        // observer.
        if (!openReported_) {
            openReported_ = true;
            common::logLine(kTag, "open");
            if (observer_ != nullptr) {
                observer_->linkOpened();
            }
        }
        break;
    case StreamEvent::HasBytesAvailable:
        if (&stream == tcpInStream.get()) {
            readReply();
        }
        break;
    case StreamEvent::ErrorOccurred:
        // Both streams can report an error or the end of the connection; reportFailure passes on
        // only the first of them.
        reportFailure(stream.streamError());
        break;
    case StreamEvent::EndEncountered:
        reportFailure(kPeerClosedText);
        break;
    case StreamEvent::HasSpaceAvailable:
        break;
    }
}

void mySocket::readReply() {
    std::array<std::uint8_t, kReadLength> chunk{};
    const long n = tcpInStream->read(chunk.data(), chunk.size());
    // No bytes and no error: nothing changed, so no redraw is posted.
    if (n == 0) {
        return;
    }
    std::size_t taken = 0;
    // A failed read (-1) brings no bytes: no record changes, and the pad merely redraws.
    if (n > 0) {
        // The new bytes go after the held_ partial reply, and takeReplies then scans the buffer
        // from its start.
        const auto length = std::min(static_cast<std::size_t>(n), chunk.size());
        std::copy_n(chunk.begin(), length, received_.begin() + static_cast<std::ptrdiff_t>(held_));
        taken = takeReplies(held_ + length);
    }
    // Observers may disconnect the link; from here on nothing touches the streams.
    NotificationCenter::defaultCenter().postNotificationName(kUpdateControlPadView);
    if (n > 0 && observer_ != nullptr) {
        observer_->linkRead(chunk.data(), n);
    }
    if (taken > 0 && observer_ != nullptr) {
        observer_->linkStatusReply(lastReply_.data());
    }
}

std::size_t mySocket::takeReplies(std::size_t length) {
    std::size_t taken = 0;
    std::size_t at = 0;
    // Until the byte two places on has arrived, a byte may still start a reply.
    while (length - at > relay::kStatusMarkerOffset) {
        const std::uint8_t* const start = received_.data() + at;
        // A byte that does not start a reply is skipped one at a time, so a reply that begins
        // later still lines up.
        if (!relay::isTcpStatusReply(start)) {
            ++at;
            continue;
        }
        if (length - at < kReplyLength) {
            break; // its mask bytes are still on their way
        }
        if (ControlDataObject* state = ControlDataObject::main()) {
            for (std::size_t i = 0; i < relay::kChannelCount; ++i) {
                state->setRunStatus(static_cast<long>(i), relay::statusChannelOn(start, i) ? 1 : 0);
            }
        } else {
            common::logLine(kTag, "status reply before the control state exists; not kept");
        }
        // Kept for linkStatusReply; when one read brings several replies, the observer sees only
        // the last.
        std::copy_n(start, kReplyLength, lastReply_.begin());
        ++taken;
        at += kReplyLength;
    }
    // What follows the last whole reply, a partial one or the last few bytes that could still
    // begin one, moves to the front for the next read to extend.
    held_ = length - at;
    if (at > 0) {
        std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(at), held_, received_.begin());
    }
    return taken;
}

void mySocket::reportFailure(const std::string& reason) {
    // Once per connection: connectHostByTcp clears the flag.
    if (failureReported_) {
        return;
    }
    failureReported_ = true;
    common::logLine(kTag, "%s", reason.c_str());
    if (observer_ != nullptr) {
        observer_->linkFailed(reason);
    }
}
