// The TCP stream pair against a peer on 127.0.0.1: the events the link builds on, the
// re-raised bytes-available event, bytes refused before open, and who closes the socket.
#include "phone/platform/tcp_stream_pair.h"
#include "tests/phone/platform/loopback_peer.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = LoopbackPeer::kWaitMs;

struct Seen {
    Stream* stream;
    StreamEvent event;
};

class RecordingDelegate : public StreamDelegate {
public:
    void handleEvent(Stream& stream, StreamEvent event) override {
        seen.push_back({&stream, event});
        if (onEvent) {
            onEvent(stream, event);
        }
    }

    std::vector<StreamEvent> eventsOf(const Stream* s) const {
        std::vector<StreamEvent> out;
        for (const auto& e : seen) {
            if (e.stream == s) {
                out.push_back(e.event);
            }
        }
        return out;
    }
    bool got(const Stream* s, StreamEvent event) const {
        const auto events = eventsOf(s);
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    std::vector<Seen> seen;
    std::function<void(Stream&, StreamEvent)> onEvent;
};

class TcpStreamPairTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.listening()); }

    void TearDown() override {
        pair = {};
        // Let closed sockets finish, so each test starts from a quiet event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void openPair(std::uint16_t port) {
        pair = createStreamPairWithSocketToHost("127.0.0.1", port);
        ASSERT_TRUE(pair.input && pair.output);
        pair.input->setDelegate(&delegate);
        pair.output->setDelegate(&delegate);
        pair.input->open();
        pair.output->open();
    }

    bool waitForOpen() {
        return QTest::qWaitFor(
            [this] {
                return delegate.got(pair.input.get(), StreamEvent::OpenCompleted) &&
                       delegate.got(pair.output.get(), StreamEvent::OpenCompleted);
            },
            kWaitMs);
    }

    LoopbackPeer peer;
    RecordingDelegate delegate;
    StreamPair pair;
};

TEST_F(TcpStreamPairTest, BothStreamsReportOpenOnceConnected) {
    openPair(peer.port());
    // Events come from the event loop, never from inside open().
    EXPECT_TRUE(delegate.seen.empty());

    ASSERT_TRUE(waitForOpen());
    EXPECT_EQ(pair.input->streamStatus(), StreamStatus::Open);
    EXPECT_EQ(pair.output->streamStatus(), StreamStatus::Open);
    EXPECT_EQ(delegate.eventsOf(pair.input.get()),
              std::vector<StreamEvent>{StreamEvent::OpenCompleted});
    EXPECT_EQ(
        delegate.eventsOf(pair.output.get()),
        (std::vector<StreamEvent>{StreamEvent::OpenCompleted, StreamEvent::HasSpaceAvailable}));
    ASSERT_TRUE(peer.waitForConnection());
    EXPECT_EQ(peer.connections(), 1);
}

// Qt announces new bytes once; a reader that takes 10 bytes per event must still get
// the rest without any new bytes arriving.
TEST_F(TcpStreamPairTest, BytesAvailableIsRaisedAgainWhileBytesRemain) {
    std::vector<std::uint8_t> got;
    std::vector<long> readSizes;
    delegate.onEvent = [&](Stream&, StreamEvent event) {
        if (event == StreamEvent::HasBytesAvailable) {
            std::uint8_t buf[10];
            const long n = pair.input->read(buf, sizeof buf);
            readSizes.push_back(n);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            }
        }
    };
    openPair(peer.port());
    ASSERT_TRUE(waitForOpen());
    ASSERT_TRUE(peer.waitForConnection());

    std::vector<std::uint8_t> sent(25);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    peer.send(sent);

    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= sent.size(); }, kWaitMs));
    EXPECT_EQ(got, sent);
    EXPECT_GE(readSizes.size(), 3u);
    for (long n : readSizes) {
        EXPECT_GT(n, 0) << "bytes-available raised with nothing to read";
    }
}

// Qt itself would keep bytes written while the socket is still connecting and send them
// once it is up; the stream must refuse them instead.
TEST_F(TcpStreamPairTest, WriteBeforeOpenIsRefusedAndNeverSent) {
    openPair(peer.port());
    const std::uint8_t early[] = {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x01, 0x04};
    EXPECT_EQ(pair.output->write(early, sizeof early), -1);

    ASSERT_TRUE(waitForOpen());
    const std::uint8_t frame[] = {0x01, 0x50, 0xCE, 0x01, 0x03, 0x01, 0x03};
    EXPECT_EQ(pair.output->write(frame, sizeof frame), 7);

    ASSERT_TRUE(peer.waitForBytes(7));
    EXPECT_EQ(peer.received(), QByteArray(reinterpret_cast<const char*>(frame), sizeof frame));
}

TEST_F(TcpStreamPairTest, RefusedConnectionRaisesErrorOnBothStreams) {
    openPair(LoopbackPeer::unusedPort());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return delegate.got(pair.input.get(), StreamEvent::ErrorOccurred) &&
                   delegate.got(pair.output.get(), StreamEvent::ErrorOccurred);
        },
        kWaitMs));

    for (Stream* s :
         {static_cast<Stream*>(pair.input.get()), static_cast<Stream*>(pair.output.get())}) {
        EXPECT_EQ(s->streamStatus(), StreamStatus::Error);
        std::string text = s->streamError();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_NE(text.find("refused"), std::string::npos) << s->streamError();
        EXPECT_FALSE(delegate.got(s, StreamEvent::OpenCompleted));
    }
    std::uint8_t buf[10];
    EXPECT_EQ(pair.input->read(buf, sizeof buf), -1);
    EXPECT_EQ(pair.output->write(buf, sizeof buf), -1);
}

// A module that answers and hangs up: the answer is read in full before the input
// stream reports its end.
TEST_F(TcpStreamPairTest, PeerCloseEndsTheInputOnlyAfterItsLastBytes) {
    std::vector<std::uint8_t> got;
    delegate.onEvent = [&](Stream& s, StreamEvent event) {
        if (&s == pair.input.get() && event == StreamEvent::HasBytesAvailable) {
            std::uint8_t buf[2];
            const long n = pair.input->read(buf, sizeof buf);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            }
        }
    };
    openPair(peer.port());
    ASSERT_TRUE(waitForOpen());
    ASSERT_TRUE(peer.waitForConnection());

    const std::vector<std::uint8_t> reply = {0x01, 0x50, 0xCE, 0x05, 0x00};
    peer.send(reply);
    peer.closeConnection();

    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return delegate.got(pair.input.get(), StreamEvent::EndEncountered); }, kWaitMs));
    EXPECT_EQ(got, reply);
    EXPECT_EQ(delegate.eventsOf(pair.input.get()).back(), StreamEvent::EndEncountered);
    EXPECT_EQ(pair.input->streamStatus(), StreamStatus::AtEnd);
    EXPECT_TRUE(delegate.got(pair.output.get(), StreamEvent::EndEncountered));
    EXPECT_EQ(pair.output->write(reply.data(), reply.size()), -1);
}

// Only a stream with the property set takes the socket with it; a frame written right
// before that close still reaches the peer.
TEST_F(TcpStreamPairTest, ShouldCloseNativeSocketDecidesWhoClosesTheConnection) {
    openPair(peer.port());
    ASSERT_TRUE(waitForOpen());
    ASSERT_TRUE(peer.waitForConnection());

    pair.input->close(); // property off
    const std::uint8_t frame[] = {0x01, 0x50, 0xCE, 0x02, 0x00, 0x00, 0x02};
    EXPECT_EQ(pair.output->write(frame, sizeof frame), 7);
    pair.output->setShouldCloseNativeSocket(true);
    pair.output->close();

    ASSERT_TRUE(peer.waitForPhoneToClose());
    EXPECT_EQ(peer.received(), QByteArray(reinterpret_cast<const char*>(frame), sizeof frame));
}

TEST_F(TcpStreamPairTest, ReleasingThePairClosesTheConnection) {
    openPair(peer.port());
    ASSERT_TRUE(waitForOpen());
    ASSERT_TRUE(peer.waitForConnection());

    pair = {};
    EXPECT_TRUE(peer.waitForPhoneToClose());
}

// The link drops its streams from inside an event (an observer that disconnects); the
// events still queued for them must not reach the delegate or a destroyed stream.
TEST_F(TcpStreamPairTest, DelegateMayDestroyThePairFromInsideAnEvent) {
    delegate.onEvent = [&](Stream&, StreamEvent event) {
        if (event == StreamEvent::OpenCompleted) {
            pair = {};
        }
    };
    openPair(peer.port());
    ASSERT_TRUE(peer.waitForPhoneToClose());
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.seen.size(), 1u);
}

TEST(TcpStreamPairCreation, RefusesEndpointsThatCouldNeverConnect) {
    const struct {
        const char* host;
        std::int32_t port;
    } cases[] = {{"", 5000}, {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        const StreamPair p = createStreamPairWithSocketToHost(c.host, c.port);
        EXPECT_FALSE(p.input);
        EXPECT_FALSE(p.output);
    }
}

} // namespace
