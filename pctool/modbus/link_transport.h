// What CModbusLink needs of the line a board hangs on: the serial line (SerialTransport)
// or the TCP connection (TcpTransport), and in the tests a board answering in memory.
// The link owns one, made by OpenSerial or ConnectTcp (or handed over by attach), and
// talks to the board only through it.
//
// A transport gives two ways to read a reply:
// - receive(): the fixed read the boards were timed against, called after the link's
//   fixed wait (serial: the read rule, then the purge; TCP: one recv under the watchdog);
// - receiveReply(): reply-driven, for fast timing. It gathers the reply's bytes as they
//   come until the reply is complete or the fixed wait has passed, and then finishes as
//   the fixed read would have from that moment, so that both ways judge the same bytes.
//   The gathering lives here, once; a transport supplies the four steps it is built on.
//
// Callers hold the link lock; a transport has no lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace modbus {

// What a complete reply to a request looks like: `length` bytes, or, where the board may
// refuse the request, the five bytes of an exception reply (slave, function | 0x80,
// code, CRC) whose CRC holds. A 0x03 reply says its own length once its byte count is
// in: that count + 5, whatever the request asked for, since the reply test judges
// exactly those bytes; `length` then only stands while the count is not there (or is
// no count a reply carries). The receive length caps it either way.
struct ReplyShape {
    int length = 0;
    std::uint8_t function = 0;
    bool mayRefuse = false;

    bool complete(const std::uint8_t* reply, int got) const;
};

class LinkTransport {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Serial, Tcp };

    virtual ~LinkTransport() = default;

    virtual Kind kind() const = 0;

    // Bytes written (serial) or sent (TCP); 0 or -1 when nothing went out.
    virtual int send(const std::uint8_t* data, int length) = 0;
    // The fixed read: serial, bytes read under the read rule (0 when nothing came);
    // TCP, one receive under the watchdog, -1 on a cut-off or a broken connection.
    virtual int receive(std::uint8_t* buffer, int length) = 0;
    virtual void close() = 0;

    // Before every request. With fast timing (`fast`), the read of the last reply ended
    // the moment the reply was whole, where the fixed read would have gone on taking
    // bytes up to its length until the fixed wait ended: what came since, up to that
    // many bytes, is taken and dropped now, so that (on TCP) it does not break the
    // connection where the fixed read would have taken it. More than that is left for
    // the request to meet, as after the fixed read. (A tail that comes only once the
    // next request has gone lands in that request's reply; the fixed wait alone would
    // have given it time.) Then the line's inter-frame gap is kept, giving up at
    // `giveUpAt`. Without fast timing only the count is forgotten.
    void beforeRequest(bool fast, Clock::time_point giveUpAt);

    virtual Clock::time_point now() const { return Clock::now(); }

    // Reads `shape`'s reply into buffer[0, length): what the fixed read would have
    // returned had it been called when the reply was complete, or, if `waitEnd` comes
    // first, when the fixed wait ended.
    int receiveReply(std::uint8_t* buffer, int length, const ReplyShape& shape,
                     Clock::time_point waitEnd);

protected:
    // Before a request in fast timing: the line's silent interval since its last byte,
    // kept until `giveUpAt` at the latest. A serial line waits it out, and bytes that
    // come meanwhile (noise, the tail of a reply) are dropped and start it again; TCP
    // has none.
    virtual void keepFrameGap(Clock::time_point giveUpAt) { (void)giveUpAt; }

    // Sleeps until bytes (or the end of the stream) can be read, or until `deadline`:
    // false when the deadline came first, or when the line cannot be watched (the
    // gathering then ends as the fixed read would).
    virtual bool waitReadable(Clock::time_point deadline) = 0;
    // What is queued, without waiting, up to `length`: the bytes read; 0 when nothing
    // more will come (end of stream, an error); -1 when nothing is queued after all.
    virtual int readQueued(std::uint8_t* buffer, int length) = 0;
    // The reply is complete with `got` bytes in `buffer`: add what else is queued up to
    // `length` and end as the fixed read ends. The total.
    virtual int finishComplete(std::uint8_t* buffer, int got, int length) = 0;
    // The fixed wait has passed with `got` bytes gathered: continue as the fixed read
    // started now, with those bytes counting as queued. The total, or the fixed read's
    // failure.
    virtual int finishAfterWait(std::uint8_t* buffer, int got, int length) = 0;

private:
    // How many more bytes the fixed read would have taken after the last reply-driven
    // read ended on a complete reply.
    int unreadAllowance_ = 0;
};

} // namespace modbus
