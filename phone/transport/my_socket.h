// The app's one TCP link to the relay module (or whatever host the server settings
// name). In direct mode every command frame goes out here. What comes back is a byte
// stream: TCP may deliver two status replies in one read or one reply over two reads,
// so the link reassembles them. Every complete status reply is folded into the control
// state's beRun flags, in the order it arrived, and after every read that returned
// data the pad is told to redraw ("updateControlPadView").
//
// Callers: the app lifecycle (connect at launch and on return to the foreground,
// disconnect on going to the background), the server settings screen (reconnect), the
// control pad (writeByte), the command-line client (which also installs an Observer).
// Everything runs on the GUI thread: the stream events arrive on its event loop.
//
// The link never reconnects by itself and has no time limit. A refused or broken
// connection is silent to the app: frames written to it are simply lost.
#pragma once

#include "phone/platform/notification_center.h"
#include "phone/platform/stream.h"
#include "phone/protocol/relay_frames.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class mySocket final : public StreamDelegate {
public:
    static constexpr const char* kUpdateControlPadView = kUpdateControlPadViewNotification;

    // Each read takes at most this many bytes.
    static constexpr std::size_t kReadLength = 10;
    // A status reply as the link takes it: device, 0x50, the 0xCE marker that alone
    // identifies it, then the two mask bytes. A byte two places before a 0xCE starts a
    // reply; any other byte cannot and is skipped, so text or noise from the peer costs
    // nothing but the redraw.
    static constexpr std::size_t kReplyLength = relay::kStatusReplyMinLength;

    // Lets the command-line client see what the app never shows: when the connection
    // opened or failed, and the raw bytes. Called from the event handling after the
    // link's own work; the link's behaviour is the same with or without one. An
    // observer may disconnect or reconnect the link from inside any call.
    class Observer {
    public:
        virtual ~Observer() = default;
        // Once per connection, at its first open-completed event.
        virtual void linkOpened() {}
        // Once per connection: the platform's error text, "connection closed by peer"
        // at the end of the stream, or why no connection was attempted.
        virtual void linkFailed(const std::string& reason) { (void)reason; }
        // The bytes of one read (length > 0), after the control state was updated.
        virtual void linkRead(const std::uint8_t* data, long length) {
            (void)data;
            (void)length;
        }
        // After linkRead, when that read completed at least one status reply: the
        // newest one (kReplyLength bytes), whose states the control state now holds.
        virtual void linkStatusReply(const std::uint8_t* reply) { (void)reply; }
        // A frame handed to the output stream, and what its one write call returned
        // (-1 when the stream was not open: the frame is lost).
        virtual void linkWrote(const std::uint8_t* data, long length, long written) {
            (void)data;
            (void)length;
            (void)written;
        }
        // A frame the link did not write: no connection has opened yet, or there is no
        // output stream (never connected, or disconnected).
        virtual void linkDropped(const std::uint8_t* data, long length) {
            (void)data;
            (void)length;
        }
    };

    using StreamPairFactory = std::function<StreamPair(const std::string& host, std::int32_t port)>;

    // The single link, or nullptr before init() created it.
    static mySocket* main();
    // Creates the single link on the first call; later calls return it. It lives until
    // the process ends.
    static mySocket* init();

    // A standalone link over the platform's TCP stream pair, or over the given factory.
    mySocket();
    explicit mySocket(StreamPairFactory factory);
    ~mySocket() override;
    mySocket(const mySocket&) = delete;
    mySocket& operator=(const mySocket&) = delete;

    // Drops the current connection, then starts one to host:port and returns at once.
    // With no host (absent or empty) nothing is attempted and the link stays closed.
    void connectHostByTcp(const std::optional<std::string>& host, std::int32_t port);
    // Closes and drops both streams, which closes the socket. Safe with nothing open.
    void disconnect();
    // One write call to the output stream once any connection has opened; otherwise
    // nothing. The result is not looked at: frames are never queued or retried.
    void writeByte(const std::uint8_t* bytes, long length);

    // The streams' delegate callback.
    void handleEvent(Stream& stream, StreamEvent event) override;

    // 0 until the first open-completed event of any connection, then 1 for good: a
    // disconnect leaves it at 1, and writes stop because the output stream is gone.
    std::int64_t beConnect() const { return beConnect_; }

    // Not owned; nullptr removes it.
    void setObserver(Observer* observer) { observer_ = observer; }

private:
    void readReply();
    // Folds every complete reply in the first `length` bytes of received_ into the
    // control state and keeps what may still begin one. Returns how many it took.
    std::size_t takeReplies(std::size_t length);
    void reportFailure(const std::string& reason);

    StreamPairFactory factory_;
    // The platform's pair and the event-delivering streams are one object each here.
    std::unique_ptr<InputStream> tcpInStream;
    std::unique_ptr<OutputStream> tcpOutStream;
    std::int64_t beConnect_ = 0;
    // Bytes of a reply still incomplete at the end of a read, then the new read. Less
    // than a reply is ever kept, so this never grows whatever the peer sends.
    std::array<std::uint8_t, kReplyLength - 1 + kReadLength> received_{};
    std::size_t held_ = 0;
    std::array<std::uint8_t, kReplyLength> lastReply_{};
    Observer* observer_ = nullptr;
    bool openReported_ = false;
    bool failureReported_ = false;
};
