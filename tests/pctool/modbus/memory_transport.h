// A board in memory behind CModbusLink, on a clock of its own: no socket, no pty, and
// every wait recorded instead of spent. The line behaves as the real one does at the
// link's level:
// - serial: a request discards unread input; the fixed read follows the read rule (stop
//   at the length, at 100 ms without a byte once one came, at 500 ms + 1 ms per byte),
//   then purges; a hang-up is silence;
// - TCP: a request finds the connection broken when anything is unread or the board hung
//   up; the fixed read is one receive of what is queued, waiting up to the 1-second
//   watchdog (the real one cuts between 1 and 2 s) and then breaking the connection.
// Each request is answered by the test's responder: bytes, when they come (a delay, a
// split, paced one per character time as on a 9600-baud line, more bytes after the
// reply), and whether the board then hangs up.
#pragma once

#include "pctool/modbus/link_transport.h"
#include "pctool/modbus/serial_line.h"
#include "tests/pctool/modbus/test_peers.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace peers {

struct Answer {
    Bytes bytes;
    bool hangUp = false;                // after the last byte (TCP; on serial, silence)
    std::chrono::milliseconds delay{0}; // from the end of the request to the first byte
    std::size_t firstPart = 0;          // when above 0, the rest comes `rest` later
    std::chrono::milliseconds rest{0};
    // Above 0: one byte per `pace`, as a serial line delivers them; 0: all at once.
    std::chrono::microseconds pace{0};
    Bytes surplus; // more bytes, `surplusAfter` after the reply's last one
    std::chrono::milliseconds surplusAfter{0};

    Answer() = default;
    Answer(Bytes b, std::chrono::milliseconds d = std::chrono::milliseconds{0})
        : bytes(std::move(b)), delay(d) {}
    Answer(const ScriptedBoard::Reply& reply) : bytes(reply.bytes), hangUp(reply.hangUp) {}
};

// What the line and the board share; the test keeps it to look at after the link is gone.
class MemoryLine {
public:
    using Clock = modbus::LinkTransport::Clock;
    using Kind = modbus::LinkTransport::Kind;
    using Responder = std::function<Answer(const Bytes&)>;

    static constexpr int kBaud = 9600;

    MemoryLine(Kind kind, Responder responder) : kind_(kind), responder_(std::move(responder)) {}

    Kind kind() const { return kind_; }

    std::vector<Bytes> requests() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    // For each reply-driven read: the time from the end of its request to the moment it
    // stopped gathering (the reply whole, or the fixed wait over).
    std::vector<Clock::duration> gathered() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return gathered_;
    }
    // For each request: the silence on the line before it left.
    std::vector<Clock::duration> quietBefore() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return quietBefore_;
    }
    // The time spent in the line's waits for the inter-frame gap.
    std::vector<Clock::duration> gapWaits() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return gapWaits_;
    }
    Clock::time_point now() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return now_;
    }
    void advance(Clock::duration by) {
        const std::lock_guard<std::mutex> hold(mutex_);
        now_ += by;
    }

    int send(const std::uint8_t* data, int length) {
        const std::lock_guard<std::mutex> hold(mutex_);
        arrive();
        if (kind_ == Kind::Tcp) {
            if (broken_ || !queued_.empty() || eof_) {
                broken_ = true;
                return -1;
            }
        } else {
            queued_.clear();
        }
        quietBefore_.push_back(now_ - lastActivity_);
        const Bytes frame(data, data + length);
        requests_.push_back(frame);
        lastActivity_ = now_;
        sentAt_ = now_;
        const Answer answer = responder_(frame);
        auto last = now_ + answer.delay;
        if (answer.firstPart > 0 && answer.firstPart < answer.bytes.size()) {
            const auto cut = answer.bytes.begin() + static_cast<long>(answer.firstPart);
            last = deliver(Bytes(answer.bytes.begin(), cut), last, answer.pace);
            last = deliver(Bytes(cut, answer.bytes.end()), last + answer.rest, answer.pace);
        } else {
            last = deliver(answer.bytes, last, answer.pace);
        }
        if (!answer.surplus.empty()) {
            last = deliver(answer.surplus, last + answer.surplusAfter, answer.pace);
        }
        if (answer.hangUp && kind_ == Kind::Tcp) {
            pending_.push_back({last, {}, true});
        }
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Piece& a, const Piece& b) { return a.at < b.at; });
        return length;
    }

    int receive(std::uint8_t* buffer, int length) {
        const std::lock_guard<std::mutex> hold(mutex_);
        return kind_ == Kind::Tcp ? tcpReceive(buffer, length) : readRule(buffer, length, 0);
    }

    // Bytes that come during the gap are dropped and start it again.
    void keepFrameGap(Clock::time_point giveUpAt) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (kind_ != Kind::Serial) {
            return;
        }
        const auto start = now_;
        for (;;) {
            arrive();
            if (!queued_.empty()) {
                queued_.clear();
                lastActivity_ = now_;
            }
            const auto quietUntil = std::min(lastActivity_ + modbus::frameGap(kBaud), giveUpAt);
            if (!pending_.empty() && pending_.front().at < quietUntil) {
                now_ = std::max(now_, pending_.front().at);
                continue;
            }
            now_ = std::max(now_, quietUntil);
            break;
        }
        if (now_ > start) {
            gapWaits_.push_back(now_ - start);
        }
    }

    bool waitReadable(Clock::time_point deadline) {
        const std::lock_guard<std::mutex> hold(mutex_);
        arrive();
        if (!queued_.empty() || eof_) {
            return true;
        }
        if (!pending_.empty() && pending_.front().at <= deadline) {
            now_ = std::max(now_, pending_.front().at);
            arrive();
            return true;
        }
        now_ = std::max(now_, deadline);
        return false;
    }

    int readQueued(std::uint8_t* buffer, int length) {
        const std::lock_guard<std::mutex> hold(mutex_);
        arrive();
        if (!queued_.empty()) {
            return take(buffer, length);
        }
        return eof_ ? 0 : -1;
    }

    int finishComplete(std::uint8_t* buffer, int got, int length) {
        const std::lock_guard<std::mutex> hold(mutex_);
        gathered_.push_back(now_ - sentAt_);
        arrive();
        got += take(buffer + got, length - got);
        if (kind_ == Kind::Serial) {
            queued_.clear();
        }
        return got;
    }

    int finishAfterWait(std::uint8_t* buffer, int got, int length) {
        const std::lock_guard<std::mutex> hold(mutex_);
        gathered_.push_back(now_ - sentAt_);
        if (kind_ == Kind::Serial) {
            return readRule(buffer, length, got);
        }
        if (got > 0) {
            arrive();
            return got + take(buffer + got, length - got);
        }
        return tcpReceive(buffer, length);
    }

private:
    struct Piece {
        Clock::time_point at;
        Bytes bytes;
        bool eof;
    };

    // Queues `bytes` to come from `first` on, one per `pace` (all at once when 0); the
    // time the last one comes.
    Clock::time_point deliver(const Bytes& bytes, Clock::time_point first,
                              std::chrono::microseconds pace) {
        if (bytes.empty()) {
            return first;
        }
        if (pace.count() == 0) {
            pending_.push_back({first, bytes, false});
            return first;
        }
        auto at = first;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            at = first + pace * static_cast<long>(i);
            pending_.push_back({at, Bytes{bytes[i]}, false});
        }
        return at;
    }

    // Moves what has come by now from the board to the line's input.
    void arrive() {
        while (!pending_.empty() && pending_.front().at <= now_) {
            queued_.insert(queued_.end(), pending_.front().bytes.begin(),
                           pending_.front().bytes.end());
            eof_ = eof_ || pending_.front().eof;
            pending_.pop_front();
        }
    }

    int take(std::uint8_t* buffer, int length) {
        const int n = std::min(length, static_cast<int>(queued_.size()));
        if (n <= 0) {
            return 0;
        }
        std::copy(queued_.begin(), queued_.begin() + n, buffer);
        queued_.erase(queued_.begin(), queued_.begin() + n);
        lastActivity_ = now_;
        return n;
    }

    // The serial read rule from now, with `got` bytes already in the buffer; then the purge.
    int readRule(std::uint8_t* buffer, int length, int got) {
        using std::chrono::milliseconds;
        const auto total = now_ + milliseconds(500) + milliseconds(1) * length;
        auto lastByte = now_;
        while (got < length) {
            arrive();
            if (!queued_.empty()) {
                got += take(buffer + got, length - got);
                lastByte = now_;
                continue;
            }
            const auto deadline = got == 0 ? total : std::min(total, lastByte + milliseconds(100));
            if (pending_.empty() || pending_.front().at > deadline) {
                now_ = std::max(now_, deadline);
                break;
            }
            now_ = std::max(now_, pending_.front().at);
        }
        arrive();
        queued_.clear();
        return got;
    }

    int tcpReceive(std::uint8_t* buffer, int length) {
        if (broken_) {
            return -1;
        }
        const auto cutOff = now_ + std::chrono::seconds(1);
        for (;;) {
            arrive();
            if (!queued_.empty()) {
                return take(buffer, length);
            }
            if (eof_) {
                return 0;
            }
            if (pending_.empty() || pending_.front().at > cutOff) {
                now_ = cutOff;
                broken_ = true;
                return -1;
            }
            now_ = std::max(now_, pending_.front().at);
        }
    }

    const Kind kind_;
    Responder responder_;
    std::mutex mutex_;
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
    Clock::time_point lastActivity_ = Clock::time_point{};
    Clock::time_point sentAt_{};
    std::deque<Piece> pending_;
    std::deque<std::uint8_t> queued_;
    bool eof_ = false;
    bool broken_ = false;
    std::vector<Bytes> requests_;
    std::vector<Clock::duration> gathered_;
    std::vector<Clock::duration> quietBefore_;
    std::vector<Clock::duration> gapWaits_;
};

// The link's view of a MemoryLine.
class MemoryTransport : public modbus::LinkTransport {
public:
    explicit MemoryTransport(std::shared_ptr<MemoryLine> line) : line_(std::move(line)) {}

    Kind kind() const override { return line_->kind(); }
    int send(const std::uint8_t* data, int length) override { return line_->send(data, length); }
    int receive(std::uint8_t* buffer, int length) override {
        return line_->receive(buffer, length);
    }
    void close() override {}
    Clock::time_point now() const override { return line_->now(); }

protected:
    void keepFrameGap(Clock::time_point giveUpAt) override { line_->keepFrameGap(giveUpAt); }
    bool waitReadable(Clock::time_point deadline) override { return line_->waitReadable(deadline); }
    int readQueued(std::uint8_t* buffer, int length) override {
        return line_->readQueued(buffer, length);
    }
    int finishComplete(std::uint8_t* buffer, int got, int length) override {
        return line_->finishComplete(buffer, got, length);
    }
    int finishAfterWait(std::uint8_t* buffer, int got, int length) override {
        return line_->finishAfterWait(buffer, got, length);
    }

private:
    std::shared_ptr<MemoryLine> line_;
};

} // namespace peers
