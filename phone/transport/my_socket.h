// The app's one TCP link to the relay module (or whatever host the server settings
// name). In direct mode every command frame goes out here; whatever comes back is read
// in chunks of at most 10 bytes, a status reply among them is folded into the control
// state's beRun flags, and the pad is told to redraw ("updateControlPadView").
//
// Callers: the app lifecycle (connect at launch and on return to the foreground,
// disconnect on going to the background), the server settings screen (reconnect), the
// control pad (writeByte), the command-line client (which also installs an Observer).
// Everything runs on the GUI thread: the stream events arrive on its event loop.
//
// The link never reconnects by itself and has no time limit. A refused or broken
// connection is silent to the app: frames written to it are simply lost.
#pragma once

#include "phone/platform/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class mySocket final : public StreamDelegate {
public:
    static constexpr const char* kUpdateControlPadView = "updateControlPadView";

    // Each read takes at most this many bytes and is taken as the start of one reply;
    // a status reply is 5 bytes, and replies are not reassembled across reads.
    static constexpr std::size_t kReadLength = 10;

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
    void reportFailure(const std::string& reason);

    StreamPairFactory factory_;
    // The platform's pair and the event-delivering streams are one object each here.
    std::unique_ptr<InputStream> tcpInStream;
    std::unique_ptr<OutputStream> tcpOutStream;
    std::int64_t beConnect_ = 0;
    Observer* observer_ = nullptr;
    bool openReported_ = false;
    bool failureReported_ = false;
};
