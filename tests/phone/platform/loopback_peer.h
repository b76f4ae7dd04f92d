// The far end of a TCP connection in tests: a listener on 127.0.0.1 at a port the
// system picks, standing in for a relay module. It keeps every byte it receives, sends
// canned replies on request and notes when the phone side closes. Header-only, shared
// by the platform and transport tests; needs the QCoreApplication of qt_gtest_main.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdint>
#include <vector>

class LoopbackPeer {
public:
    static constexpr int kWaitMs = 5000;

    LoopbackPeer() {
        listening_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections_;
                client_ = s;
                closed_ = false;
                QObject::connect(s, &QTcpSocket::readyRead, s,
                                 [this, s] { received_ += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this] { closed_ = true; });
            }
        });
    }

    bool listening() const { return listening_; }
    std::uint16_t port() const { return server_.serverPort(); }
    int connections() const { return connections_; }
    const QByteArray& received() const { return received_; }
    bool closedByPhone() const { return closed_; }

    // A port on which nobody listens: taken from the system, then given back.
    static std::uint16_t unusedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        const std::uint16_t p = probe.serverPort();
        probe.close();
        return p;
    }

    bool waitForConnection() {
        return QTest::qWaitFor([this] { return client_ != nullptr; }, kWaitMs);
    }
    bool waitForBytes(int count) {
        return QTest::qWaitFor([this, count] { return received_.size() >= count; }, kWaitMs);
    }
    bool waitForPhoneToClose() {
        return QTest::qWaitFor([this] { return closed_; }, kWaitMs);
    }

    // One write, so that the bytes travel in one segment as a module's reply does.
    void send(const std::vector<std::uint8_t>& bytes) {
        client_->write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qint64>(bytes.size()));
        client_->flush();
    }
    void closeConnection() { client_->disconnectFromHost(); }

private:
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray received_;
    int connections_ = 0;
    bool closed_ = false;
    bool listening_ = false;
};
