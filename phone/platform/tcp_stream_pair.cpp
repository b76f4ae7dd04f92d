#include "phone/platform/tcp_stream_pair.h"

#include "common/log.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr const char* kTag = "TcpStreamPair";

// How long a closed connection may take to hand its last written bytes to the peer
// before it is cut. A frame written right before the app goes to the background still
// leaves; a peer that stopped reading does not keep the socket for ever.
constexpr int kLingerMs = 3000;

constexpr const char* kClosedText = "the connection is closed";
constexpr const char* kPeerClosedText = "connection closed by peer";

// What the shared connection tells each of its streams. Implementations only change
// their state and queue events; none calls a delegate from here.
class ConnectionListener {
public:
    virtual void connectionOpened() = 0;
    virtual void connectionFailed(const std::string& reason) = 0;
    virtual void connectionEnded() = 0;
    // The other stream closed the socket.
    virtual void connectionClosed() = 0;
    virtual void connectionReadable() {}
    virtual void connectionDrained() {}

protected:
    ~ConnectionListener() = default;
};

// The one TCP socket under both streams of a pair. The socket is only ever deleted
// through deleteLater, so a queued stream event that names it as its context never
// runs on a dead object.
class TcpConnection {
public:
    TcpConnection(QString host, quint16 port)
        : host_(std::move(host)), port_(port), socket_(new QTcpSocket),
          guard_(std::make_unique<QObject>()) {
        // The module sits on the local network; a proxy configured for the web must
        // not come between the phone and it.
        socket_->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(socket_, &QTcpSocket::connected, guard_.get(), [this] { onConnected(); });
        QObject::connect(socket_, &QTcpSocket::readyRead, guard_.get(), [this] {
            for (auto* l : listeners_) {
                l->connectionReadable();
            }
        });
        QObject::connect(socket_, &QTcpSocket::bytesWritten, guard_.get(), [this] {
            if (socket_ != nullptr && socket_->bytesToWrite() == 0) {
                for (auto* l : listeners_) {
                    l->connectionDrained();
                }
            }
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, guard_.get(),
                         [this](QAbstractSocket::SocketError error) { onError(error); });
    }

    ~TcpConnection() { close(); }

    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Null once the connection was closed.
    QTcpSocket* socket() const { return socket_; }

    void add(ConnectionListener* l) { listeners_.push_back(l); }
    void remove(ConnectionListener* l) { std::erase(listeners_, l); }

    // The first stream to open starts the connect; a later one catches up with what
    // already happened.
    void open(ConnectionListener& l) {
        switch (state_) {
        case State::Idle:
            state_ = State::Connecting; // before connectToHost, which may fail at once
            common::logLine(kTag, "connecting to %s:%u", host_.toUtf8().constData(),
                            static_cast<unsigned>(port_));
            socket_->connectToHost(host_, port_);
            break;
        case State::Connecting:
            break;
        case State::Connected:
            l.connectionOpened();
            break;
        case State::Failed:
            l.connectionFailed(error_);
            break;
        case State::Ended:
            l.connectionFailed(kPeerClosedText);
            break;
        case State::Closed:
            l.connectionFailed(kClosedText);
            break;
        }
    }

    void close() {
        if (socket_ == nullptr) {
            return;
        }
        guard_.reset(); // no more events from this socket reach the streams
        QTcpSocket* s = std::exchange(socket_, nullptr);
        state_ = State::Closed;
        for (auto* l : listeners_) {
            l->connectionClosed();
        }
        if (s->state() != QAbstractSocket::UnconnectedState) {
            QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromHost();
        }
        if (s->state() == QAbstractSocket::UnconnectedState) {
            s->deleteLater();
        } else {
            QTimer::singleShot(kLingerMs, s, [s] {
                s->abort();
                s->deleteLater();
            });
        }
    }

private:
    enum class State { Idle, Connecting, Connected, Failed, Ended, Closed };

    void onConnected() {
        state_ = State::Connected;
        common::logLine(kTag, "connected to %s:%u", host_.toUtf8().constData(),
                        static_cast<unsigned>(port_));
        for (auto* l : listeners_) {
            l->connectionOpened();
        }
    }

    void onError(QAbstractSocket::SocketError error) {
        if (state_ == State::Closed || state_ == State::Failed || state_ == State::Ended) {
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError) {
            state_ = State::Ended;
            common::logLine(kTag, "%s:%u closed the connection", host_.toUtf8().constData(),
                            static_cast<unsigned>(port_));
            for (auto* l : listeners_) {
                l->connectionEnded();
            }
            return;
        }
        state_ = State::Failed;
        error_ = socket_->errorString().toStdString();
        common::logLine(kTag, "%s:%u: %s", host_.toUtf8().constData(), static_cast<unsigned>(port_),
                        error_.c_str());
        for (auto* l : listeners_) {
            l->connectionFailed(error_);
        }
    }

    QString host_;
    quint16 port_;
    QTcpSocket* socket_;
    // Context of our socket connections: dropping it disconnects them all.
    std::unique_ptr<QObject> guard_;
    State state_ = State::Idle;
    std::string error_;
    std::vector<ConnectionListener*> listeners_; // input first, then output
};

template <class Interface> class TcpStream : public Interface, public ConnectionListener {
public:
    explicit TcpStream(std::shared_ptr<TcpConnection> connection)
        : connection_(std::move(connection)) {
        connection_->add(this);
    }

    // The connection goes with the last stream that holds it.
    ~TcpStream() override { connection_->remove(this); }

    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    void open() override {
        if (status_ != StreamStatus::NotOpen) {
            common::logLine(kTag, "open of a stream that was opened before ignored");
            return;
        }
        status_ = StreamStatus::Opening;
        connection_->open(*this);
    }

    void close() override {
        if (status_ == StreamStatus::Closed) {
            return;
        }
        status_ = StreamStatus::Closed;
        if (shouldClose_) {
            connection_->close();
        }
    }

    StreamStatus streamStatus() const override { return status_; }
    std::string streamError() const override { return error_; }
    void setShouldCloseNativeSocket(bool value) override { shouldClose_ = value; }
    bool shouldCloseNativeSocket() const override { return shouldClose_; }

    void connectionOpened() override {
        if (status_ == StreamStatus::Opening) {
            status_ = StreamStatus::Open;
            post(StreamEvent::OpenCompleted);
        }
    }

    void connectionFailed(const std::string& reason) override {
        if (isLive()) {
            status_ = StreamStatus::Error;
            error_ = reason;
            post(StreamEvent::ErrorOccurred);
        }
    }

    void connectionClosed() override {
        // As on the phone platform the other stream learns of it at its next read or
        // write, which fail; no event.
        if (isLive()) {
            status_ = StreamStatus::Error;
            error_ = kClosedText;
        }
    }

protected:
    bool isLive() const {
        return status_ == StreamStatus::Opening || status_ == StreamStatus::Open ||
               status_ == StreamStatus::AtEnd;
    }

    // Runs `action` on a later turn of the event loop, unless the stream has been
    // destroyed by then. Every delegate call goes through here, so a delegate is never
    // entered from inside a call it made to the stream and may destroy the stream.
    template <class Action> void later(Action action) {
        QTcpSocket* context = connection_->socket();
        if (context == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            context,
            [alive = std::weak_ptr<char>(alive_), action] {
                if (!alive.expired()) {
                    action();
                }
            },
            Qt::QueuedConnection);
    }

    void post(StreamEvent event) {
        later([this, event] {
            if (status_ != StreamStatus::Closed) {
                deliver(event);
            }
        });
    }

    // Must be the last thing its caller does: the delegate may destroy this stream.
    void deliver(StreamEvent event) {
        if (StreamDelegate* d = this->delegate()) {
            d->handleEvent(*this, event);
        }
    }

    std::shared_ptr<TcpConnection> connection_;
    StreamStatus status_ = StreamStatus::NotOpen;
    std::string error_;
    bool shouldClose_ = false;

private:
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

class TcpInputStream final : public TcpStream<InputStream> {
public:
    using TcpStream::TcpStream;

    long read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (status_ == StreamStatus::AtEnd) {
            return 0;
        }
        QTcpSocket* s = connection_->socket();
        if (status_ != StreamStatus::Open || s == nullptr || buffer == nullptr) {
            return -1;
        }
        const qint64 n = s->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(maxLength));
        if (n < 0) {
            return -1;
        }
        if (bytesWaiting()) {
            scheduleBytesAvailable();
        } else if (peerClosed_) {
            reachEnd();
        }
        return static_cast<long>(n);
    }

    void connectionReadable() override { scheduleBytesAvailable(); }

    void connectionEnded() override {
        if (status_ == StreamStatus::Open) {
            peerClosed_ = true;
            if (!bytesWaiting()) {
                reachEnd();
            }
        }
    }

private:
    bool bytesWaiting() const {
        QTcpSocket* s = connection_->socket();
        return s != nullptr && s->bytesAvailable() > 0;
    }

    void reachEnd() {
        if (status_ == StreamStatus::Open) {
            status_ = StreamStatus::AtEnd;
            post(StreamEvent::EndEncountered);
        }
    }

    // Qt signals new bytes only once; the phone platform keeps saying so while any are
    // left. One queued event at a time, and none if the bytes were taken meanwhile.
    void scheduleBytesAvailable() {
        if (bytesEventPending_ || status_ != StreamStatus::Open) {
            return;
        }
        bytesEventPending_ = true;
        later([this] {
            bytesEventPending_ = false;
            if (status_ == StreamStatus::Open && bytesWaiting()) {
                deliver(StreamEvent::HasBytesAvailable);
            }
        });
    }

    bool bytesEventPending_ = false;
    bool peerClosed_ = false;
};

class TcpOutputStream final : public TcpStream<OutputStream> {
public:
    using TcpStream::TcpStream;

    long write(const std::uint8_t* bytes, std::size_t length) override {
        QTcpSocket* s = connection_->socket();
        // Qt would keep bytes written while still connecting and send them later; a
        // frame meant for a module that was not there must not arrive late.
        if (status_ != StreamStatus::Open || s == nullptr || bytes == nullptr) {
            return -1;
        }
        if (length == 0) {
            return 0;
        }
        const qint64 n =
            s->write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(length));
        if (n < 0) {
            return -1;
        }
        s->flush();
        return static_cast<long>(n);
    }

    void connectionOpened() override {
        const bool wasOpening = status_ == StreamStatus::Opening;
        TcpStream::connectionOpened();
        if (wasOpening) {
            post(StreamEvent::HasSpaceAvailable);
        }
    }

    void connectionDrained() override {
        if (status_ == StreamStatus::Open) {
            post(StreamEvent::HasSpaceAvailable);
        }
    }

    void connectionEnded() override {
        if (status_ == StreamStatus::Open) {
            status_ = StreamStatus::AtEnd;
            post(StreamEvent::EndEncountered);
        }
    }
};

} // namespace

StreamPair createStreamPairWithSocketToHost(const std::string& host, std::int32_t port) {
    if (host.empty() || port < 1 || port > 65535) {
        common::logLine(kTag, "no stream pair for host \"%s\" port %d", host.c_str(),
                        static_cast<int>(port));
        return {};
    }
    auto connection =
        std::make_shared<TcpConnection>(QString::fromStdString(host), static_cast<quint16>(port));
    StreamPair pair;
    pair.input = std::make_unique<TcpInputStream>(connection);
    pair.output = std::make_unique<TcpOutputStream>(connection);
    return pair;
}
