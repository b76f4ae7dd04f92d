// Byte streams that report to a delegate, the way the phone platform's input and
// output streams do. The link to the module (mySocket) sees its TCP connection only
// through these interfaces, so its logic can be driven by a fake pair in tests.
//
// Contract for implementations: events are delivered from the event loop of the thread
// that opened the stream, never from inside open(), read(), write() or close(); so a
// delegate may close or destroy any stream, this one included, from inside its
// handleEvent. A closed stream raises no more events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The phone platform's event codes; the values are kept so that logs read the same.
enum class StreamEvent : int {
    OpenCompleted = 1,
    HasBytesAvailable = 2,
    HasSpaceAvailable = 4,
    ErrorOccurred = 8,
    EndEncountered = 16,
};

const char* streamEventName(StreamEvent event);

enum class StreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };

class Stream;

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void handleEvent(Stream& stream, StreamEvent event) = 0;
};

class Stream {
public:
    virtual ~Stream() = default;

    // Not owned; must outlive the stream or be cleared first.
    void setDelegate(StreamDelegate* delegate) { delegate_ = delegate; }
    StreamDelegate* delegate() const { return delegate_; }

    virtual void open() = 0;
    virtual void close() = 0;
    virtual StreamStatus streamStatus() const = 0;
    // The reason of the last ErrorOccurred; empty when there was none.
    virtual std::string streamError() const = 0;

    // When set, closing this stream closes the connection under it for both streams of
    // the pair. Off by default, as on the phone platform.
    virtual void setShouldCloseNativeSocket(bool value) = 0;
    virtual bool shouldCloseNativeSocket() const = 0;

protected:
    Stream() = default;

private:
    StreamDelegate* delegate_ = nullptr;
};

class InputStream : public Stream {
public:
    // Up to maxLength bytes into buffer: the count read, 0 when none are waiting, -1 when
    // the stream is not open or has failed. Never blocks.
    virtual long read(std::uint8_t* buffer, std::size_t maxLength) = 0;
};

class OutputStream : public Stream {
public:
    // The count of bytes taken, or -1 when the stream is not open (yet, or any more) or
    // has failed. Bytes a stream refuses are gone: nothing is kept to be sent later.
    virtual long write(const std::uint8_t* bytes, std::size_t length) = 0;
};

// The two streams of one connection. Both are null when the pair could not be created.
struct StreamPair {
    std::unique_ptr<InputStream> input;
    std::unique_ptr<OutputStream> output;
};
