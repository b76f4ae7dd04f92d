// mySocket: what a module's replies do to the control state and the pad, which frames
// reach the module and which are lost, and what the command-line observer is told.
// Against a fake module on 127.0.0.1, and a fake stream pair where a read result must
// be forced.
#include "phone/transport/my_socket.h"

#include "phone/platform/notification_center.h"
#include "phone/protocol/control_data_object.h"
#include "tests/phone/platform/loopback_peer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = LoopbackPeer::kWaitMs;
// A value no reply writes, so a record the link did not touch stands out.
constexpr int kUntouched = 7;
constexpr std::size_t kReadLength = mySocket::kReadLength;
constexpr std::size_t kRecords = ControlDataObject::kRecordCount;
using RunStates = std::array<int, kRecords>;

const std::vector<std::uint8_t> kChannel1On = {0x01, 0x50, 0xCE, 0x01, 0x01, 0x01, 0x01};
const std::vector<std::uint8_t> kAllOn = {0x01, 0x50, 0xCE, 0x01, 0xC8, 0x01, 0xC8};

RunStates fromMask(unsigned mask) {
    RunStates r{};
    for (std::size_t i = 0; i < kRecords; ++i) {
        r[i] = (mask >> i) & 1U;
    }
    return r;
}

RunStates untouched() {
    RunStates r;
    r.fill(kUntouched);
    return r;
}

QByteArray bytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

struct RecordingObserver : mySocket::Observer {
    void linkOpened() override { ++opened; }
    void linkFailed(const std::string& reason) override { failures.push_back(reason); }
    void linkRead(const std::uint8_t* data, long length) override {
        reads.emplace_back(data, data + length);
        if (onRead) {
            onRead();
        }
    }
    void linkWrote(const std::uint8_t*, long, long written) override { writes.push_back(written); }
    void linkDropped(const std::uint8_t*, long) override { ++dropped; }

    int opened = 0;
    int dropped = 0;
    std::vector<std::string> failures;
    std::vector<std::vector<std::uint8_t>> reads;
    std::vector<long> writes;
    std::function<void()> onRead;
};

class MySocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The control state reads "MACIP" from the user defaults when it is created;
        // keep that away from the real settings.
        static QTemporaryDir configDir;
        ASSERT_TRUE(configDir.isValid());
        setenv("AMPRYX_CONFIG_DIR", configDir.path().toUtf8().constData(), 1);
        ControlDataObject::init();
    }

    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        markAllUntouched();
        // What the pad would see when it redraws.
        NotificationCenter::defaultCenter().addObserver(
            this, mySocket::kUpdateControlPadView,
            [this](const Notification&) { redraws.push_back(runStates()); });
        link.setObserver(&observer);
    }

    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        link.disconnect();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static ControlDataObject& state() { return *ControlDataObject::main(); }

    // Every record's run flag set to a value no reply produces, so a test sees what
    // changed.
    static void markAllUntouched() {
        for (std::size_t i = 0; i < kRecords; ++i) {
            state().setRunStatus(static_cast<long>(i), kUntouched);
        }
    }

    static RunStates runStates() {
        RunStates r{};
        for (std::size_t i = 0; i < kRecords; ++i) {
            r[i] = state().getControlDataByIndex(static_cast<long>(i))->beRun;
        }
        return r;
    }

    void connectToPeer() {
        link.connectHostByTcp("127.0.0.1", peer.port());
        ASSERT_TRUE(QTest::qWaitFor([this] { return link.beConnect() == 1; }, kWaitMs));
        ASSERT_TRUE(peer.waitForConnection());
    }

    bool waitForRedraws(std::size_t count) {
        return QTest::qWaitFor([this, count] { return redraws.size() >= count; }, kWaitMs);
    }

    void write(const std::vector<std::uint8_t>& frame) {
        link.writeByte(frame.data(), static_cast<long>(frame.size()));
    }

    LoopbackPeer peer;
    mySocket link;
    RecordingObserver observer;
    std::vector<RunStates> redraws;
};

// Each reply lands in all sixteen records before the pad is told to redraw. An answer
// without the status marker leaves every record alone but still redraws.
TEST_F(MySocketTest, RepliesSetTheRunFlagsThenRedrawThePad) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> reply;
        RunStates expected;
    } cases[] = {
        {"channels 1 and 3 on", {0x01, 0x50, 0xCE, 0x05, 0x00}, fromMask(0x0005)},
        {"all on", {0x01, 0x50, 0xCE, 0xFF, 0xFF}, fromMask(0xFFFF)},
        {"8 and 9 on", {0x01, 0x50, 0xCE, 0x80, 0x01}, fromMask(0x0180)},
        {"16 on", {0x01, 0x50, 0xCE, 0x00, 0x80}, fromMask(0x8000)},
        {"not a status reply", {0x01, 0x50, 0xCD, 0x05, 0x00}, untouched()},
        {"module's own text", {'O', 'K', '\r', '\n'}, untouched()},
    };
    connectToPeer();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        markAllUntouched();
        const std::size_t before = redraws.size();
        peer.send(c.reply);
        ASSERT_TRUE(waitForRedraws(before + 1));
        EXPECT_EQ(redraws.back(), c.expected);
        EXPECT_EQ(observer.reads.back(), c.reply);
    }
}

TEST_F(MySocketTest, FrameBeforeOpenIsDroppedAndAfterOpenArrivesByteForByte) {
    link.connectHostByTcp("127.0.0.1", peer.port());
    write(kAllOn);
    EXPECT_EQ(observer.dropped, 1);

    ASSERT_TRUE(QTest::qWaitFor([this] { return link.beConnect() == 1; }, kWaitMs));
    write(kChannel1On);

    ASSERT_TRUE(peer.waitForBytes(7));
    EXPECT_EQ(peer.received(), bytes(kChannel1On));
    EXPECT_EQ(observer.opened, 1);
    EXPECT_EQ(observer.writes, std::vector<long>{7});
}

// Three replies in one segment: the first read takes ten bytes (two replies, the newer
// one counts), and the five left over still raise a read of their own.
TEST_F(MySocketTest, LongAnswerIsReadTenBytesAtATimeWithoutStalling) {
    connectToPeer();
    peer.send({0x01, 0x50, 0xCE, 0x01, 0x00,   // read 1
               0x01, 0x50, 0xCE, 0x02, 0x00,   // read 1, the state it ends on
               0x01, 0x50, 0xCE, 0x04, 0x80}); // read 2

    ASSERT_TRUE(waitForRedraws(2));
    EXPECT_EQ(redraws[0], fromMask(0x0002));
    EXPECT_EQ(redraws[1], fromMask(0x8004));
    ASSERT_EQ(observer.reads.size(), 2u);
    EXPECT_EQ(observer.reads[0].size(), 10u);
    EXPECT_EQ(observer.reads[1].size(), 5u);
}

TEST_F(MySocketTest, RefusedConnectionIsReportedAndWritesAreDropped) {
    link.connectHostByTcp("127.0.0.1", LoopbackPeer::unusedPort());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !observer.failures.empty(); }, kWaitMs));
    QCoreApplication::processEvents(); // the second stream's error, told only once

    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_NE(observer.failures[0].find("refused"), std::string::npos) << observer.failures[0];
    EXPECT_EQ(link.beConnect(), 0);
    write(kChannel1On);
    EXPECT_EQ(observer.dropped, 1);
    EXPECT_TRUE(redraws.empty());
}

TEST_F(MySocketTest, DisconnectClosesTheSocketAndLaterFramesAreDropped) {
    mySocket neverConnected;
    neverConnected.disconnect(); // nothing open: harmless

    connectToPeer();
    link.disconnect();
    link.disconnect();
    write(kChannel1On);

    ASSERT_TRUE(peer.waitForPhoneToClose());
    EXPECT_TRUE(peer.received().isEmpty());
    EXPECT_EQ(observer.dropped, 1);
    EXPECT_EQ(link.beConnect(), 1);
}

// beConnect stays 1 across a reconnect, so a frame written before the new connection
// opens reaches the new output stream: it must be lost there, not sent late.
TEST_F(MySocketTest, FrameWrittenWhileReconnectingIsLostNotSentLate) {
    connectToPeer();
    LoopbackPeer second;
    ASSERT_TRUE(second.listening());

    link.connectHostByTcp("127.0.0.1", second.port());
    write(kAllOn);
    ASSERT_TRUE(peer.waitForPhoneToClose());
    ASSERT_TRUE(QTest::qWaitFor([this] { return observer.opened == 2; }, kWaitMs));
    write(kChannel1On);

    ASSERT_TRUE(second.waitForBytes(7));
    EXPECT_EQ(second.received(), bytes(kChannel1On));
    EXPECT_TRUE(peer.received().isEmpty());
    EXPECT_EQ(observer.writes, (std::vector<long>{-1, 7}));
}

TEST_F(MySocketTest, PeerHangingUpIsReportedOnceAndTheLinkStaysAsItWas) {
    connectToPeer();
    peer.closeConnection();

    ASSERT_TRUE(QTest::qWaitFor([this] { return !observer.failures.empty(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(observer.failures, std::vector<std::string>{"connection closed by peer"});
    EXPECT_EQ(link.beConnect(), 1);
    write(kChannel1On); // goes to the dead stream, which refuses it
    EXPECT_EQ(observer.writes, std::vector<long>{-1});
}

// The command-line client may drop the link as soon as it has seen a reply, while a
// second read is still queued for the stream it drops.
TEST_F(MySocketTest, ObserverMayDisconnectFromInsideACallback) {
    connectToPeer();
    observer.onRead = [this] { link.disconnect(); };
    peer.send(
        {0x01, 0x50, 0xCE, 0x01, 0x00, 0x01, 0x50, 0xCE, 0x02, 0x00, 0x01, 0x50, 0xCE, 0x04, 0x00});

    ASSERT_TRUE(peer.waitForPhoneToClose());
    QCoreApplication::processEvents();
    EXPECT_EQ(observer.reads.size(), 1u);
    EXPECT_EQ(redraws.size(), 1u);
}

// A stream pair whose reads return whatever the test queues.
class FakeInput : public InputStream {
public:
    struct Read {
        long result;
        std::vector<std::uint8_t> data;
    };
    void open() override { status = StreamStatus::Open; }
    void close() override { status = StreamStatus::Closed; }
    StreamStatus streamStatus() const override { return status; }
    std::string streamError() const override { return {}; }
    void setShouldCloseNativeSocket(bool) override {}
    bool shouldCloseNativeSocket() const override { return true; }
    long read(std::uint8_t* buffer, std::size_t maxLength) override {
        const Read r = reads.front();
        reads.pop_front();
        std::copy_n(r.data.begin(), std::min(r.data.size(), maxLength), buffer);
        return r.result;
    }
    void raise(StreamEvent event) { delegate()->handleEvent(*this, event); }

    StreamStatus status = StreamStatus::NotOpen;
    std::deque<Read> reads;
};

class FakeOutput : public OutputStream {
public:
    void open() override {}
    void close() override {}
    StreamStatus streamStatus() const override { return StreamStatus::Open; }
    std::string streamError() const override { return {}; }
    void setShouldCloseNativeSocket(bool) override {}
    bool shouldCloseNativeSocket() const override { return true; }
    long write(const std::uint8_t*, std::size_t length) override {
        lengths.push_back(length);
        return static_cast<long>(length);
    }

    std::vector<std::size_t> lengths;
};

// A fake pair for one link; the test reaches the streams the link owns through it.
struct FakePair {
    mySocket::StreamPairFactory factory() {
        return [this](const std::string&, std::int32_t) {
            StreamPair p{std::make_unique<FakeInput>(), std::make_unique<FakeOutput>()};
            input = static_cast<FakeInput*>(p.input.get());
            output = static_cast<FakeOutput*>(p.output.get());
            return p;
        };
    }
    FakeInput* input = nullptr;
    FakeOutput* output = nullptr;
};

// Only a read of nothing stays silent; a failed read (-1) redraws the pad and changes
// no record, since the zeroed buffer carries no status marker.
TEST_F(MySocketTest, ReadResultDecidesWhetherThePadRedraws) {
    const struct {
        const char* what;
        FakeInput::Read read;
        std::size_t redraws;
        RunStates expected;
    } cases[] = {
        {"nothing read", {0, {}}, 0, untouched()},
        {"failed read", {-1, {}}, 1, untouched()},
        {"status reply", {5, {0x01, 0x50, 0xCE, 0x05, 0x00}}, 1, fromMask(0x0005)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        markAllUntouched();
        redraws.clear();
        FakePair fake;
        mySocket fakeLink(fake.factory());
        fakeLink.connectHostByTcp("module", 5000);
        ASSERT_NE(fake.input, nullptr);
        fake.input->reads.push_back(c.read);
        fake.input->raise(StreamEvent::HasBytesAvailable);

        EXPECT_EQ(redraws.size(), c.redraws);
        EXPECT_EQ(runStates(), c.expected);
    }
}

// TCP hands over bytes, not replies: two replies may share a read and one may come in
// pieces. Every complete reply lands, in order; bytes that cannot start a reply (two
// places before a 0xCE) are skipped; the pad redraws after every read; a reconnect
// starts afresh.
TEST_F(MySocketTest, RepliesAreReassembledFromTheByteStream) {
    struct Read {
        std::vector<std::uint8_t> bytes;
        RunStates after;
        bool reconnectFirst = false;
    };
    std::vector<Read> longNoise(30,
                                Read{std::vector<std::uint8_t>(kReadLength, 0xAA), untouched()});
    longNoise.push_back({{0x01, 0x50, 0xCE, 0x05, 0x00}, fromMask(0x0005)});
    const struct {
        const char* what;
        std::vector<Read> reads;
    } cases[] = {
        {"two replies in one read: the newer wins",
         {{{0x01, 0x50, 0xCE, 0x01, 0x00, 0x01, 0x50, 0xCE, 0x02, 0x80}, fromMask(0x8002)}}},
        {"split 3 + 2", {{{0x01, 0x50, 0xCE}, untouched()}, {{0x05, 0x00}, fromMask(0x0005)}}},
        {"split 1 + 2 + 2",
         {{{0x01}, untouched()}, {{0x50, 0xCE}, untouched()}, {{0x05, 0x00}, fromMask(0x0005)}}},
        {"a reply and the start of the next",
         {{{0x01, 0x50, 0xCE, 0x01, 0x00, 0x01, 0x50}, fromMask(0x0001)},
          {{0xCE, 0x04, 0x00}, fromMask(0x0004)}}},
        {"text before a reply",
         {{{'O', 'K', '\r', '\n', 0x01, 0x50, 0xCE, 0x05, 0x00}, fromMask(0x0005)}}},
        {"trailing text, then a reply",
         {{{0x01, 0x50, 0xCE, 0x05, 0x00, 'O', 'K'}, fromMask(0x0005)},
          {{0x01, 0x50, 0xCE, 0x00, 0x01}, fromMask(0x0100)}}},
        {"noise for many reads, then a reply", longNoise},
        {"half a reply does not outlive its connection",
         {{{0x01, 0x50, 0xCE}, untouched()}, {{0x05, 0x00}, untouched(), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        markAllUntouched();
        redraws.clear();
        FakePair fake;
        mySocket fakeLink(fake.factory());
        fakeLink.connectHostByTcp("module", 5000);
        for (std::size_t r = 0; r < c.reads.size(); ++r) {
            SCOPED_TRACE("read " + std::to_string(r + 1));
            const Read& read = c.reads[r];
            if (read.reconnectFirst) {
                fakeLink.connectHostByTcp("module", 5000);
            }
            ASSERT_NE(fake.input, nullptr);
            fake.input->reads.push_back({static_cast<long>(read.bytes.size()), read.bytes});
            fake.input->raise(StreamEvent::HasBytesAvailable);
            EXPECT_EQ(redraws.size(), r + 1);
            EXPECT_EQ(runStates(), read.after);
        }
    }
}

// A negative length would become a huge size_t and read far past the caller's frame.
TEST_F(MySocketTest, FrameWithoutBytesOrWithNegativeLengthNeverReachesTheStream) {
    FakePair fake;
    mySocket fakeLink(fake.factory());
    fakeLink.connectHostByTcp("module", 5000);
    ASSERT_NE(fake.input, nullptr);
    fake.input->raise(StreamEvent::OpenCompleted);

    fakeLink.writeByte(nullptr, 7);
    fakeLink.writeByte(kChannel1On.data(), -1);
    fakeLink.writeByte(kChannel1On.data(), static_cast<long>(kChannel1On.size()));
    EXPECT_EQ(fake.output->lengths, std::vector<std::size_t>{7});
}

// No host: no stream pair is even asked for. A pair the platform cannot create leaves
// the link closed. Either way frames are dropped and the observer knows why.
TEST_F(MySocketTest, WithoutHostOrStreamsTheLinkStaysClosed) {
    const struct {
        const char* what;
        std::optional<std::string> host;
        int factoryCalls;
    } cases[] = {
        {"host absent", std::nullopt, 0},
        {"host empty", std::string(), 0},
        {"no streams created", std::string("module"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        RecordingObserver watcher;
        mySocket closedLink([&calls](const std::string&, std::int32_t) {
            ++calls;
            return StreamPair{};
        });
        closedLink.setObserver(&watcher);

        closedLink.connectHostByTcp(c.host, 5000);
        closedLink.writeByte(kChannel1On.data(), static_cast<long>(kChannel1On.size()));

        EXPECT_EQ(calls, c.factoryCalls);
        EXPECT_EQ(closedLink.beConnect(), 0);
        EXPECT_EQ(watcher.failures.size(), 1u);
        EXPECT_EQ(watcher.dropped, 1);
    }
}

TEST(MySocketSingleton, InitCreatesOneLinkThatMainReturns) {
    EXPECT_EQ(mySocket::main(), nullptr);
    mySocket* link = mySocket::init();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(mySocket::init(), link);
    EXPECT_EQ(mySocket::main(), link);
    EXPECT_EQ(link->beConnect(), 0);
}

} // namespace
