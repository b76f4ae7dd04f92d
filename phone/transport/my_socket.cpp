#include "phone/transport/my_socket.h"

#include "common/log.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/tcp_stream_pair.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"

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

mySocket::mySocket() : mySocket(createStreamPairWithSocketToHost) {}

mySocket::mySocket(StreamPairFactory factory) : factory_(std::move(factory)) {}

mySocket::~mySocket() {
    disconnect();
}

void mySocket::connectHostByTcp(const std::optional<std::string>& host, std::int32_t port) {
    disconnect();
    openReported_ = false;
    failureReported_ = false;

    if (!host || host->empty()) {
        reportFailure("no host set; the link stays closed");
        return;
    }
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
    const long written = tcpOutStream->write(bytes, static_cast<std::size_t>(length));
    if (observer_ != nullptr) {
        observer_->linkWrote(bytes, length, written);
    }
}

void mySocket::handleEvent(Stream& stream, StreamEvent event) {
    switch (event) {
    case StreamEvent::OpenCompleted:
        beConnect_ = 1;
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
    // Zeroed, so a short read leaves the bytes it did not fill at 0: a 3-byte read
    // that ends in the status marker reads as "every channel off".
    std::array<std::uint8_t, kReadLength> buffer{};
    const long n = tcpInStream->read(buffer.data(), buffer.size());
    if (n == 0) {
        return;
    }
    // A failed read (-1) still gets here: the buffer is all zero then, so no record
    // changes, and the pad merely redraws.
    if (relay::isTcpStatusReply(buffer.data())) {
        if (ControlDataObject* state = ControlDataObject::main()) {
            for (std::size_t i = 0; i < relay::kChannelCount; ++i) {
                state->setRunStatus(static_cast<long>(i),
                                    relay::statusChannelOn(buffer.data(), i) ? 1 : 0);
            }
        } else {
            common::logLine(kTag, "status reply before the control state exists; not kept");
        }
    }
    // Observers may disconnect the link; from here on nothing touches the streams.
    NotificationCenter::defaultCenter().postNotificationName(kUpdateControlPadView);
    if (n > 0 && observer_ != nullptr) {
        observer_->linkRead(buffer.data(), n);
    }
}

void mySocket::reportFailure(const std::string& reason) {
    if (failureReported_) {
        return;
    }
    failureReported_ = true;
    common::logLine(kTag, "%s", reason.c_str());
    if (observer_ != nullptr) {
        observer_->linkFailed(reason);
    }
}
