// Test entry for code that needs a Qt event loop: one QCoreApplication for the whole
// run, so tests can spin the loop (QTest::qWaitFor) while sockets and timers work.
#include <QCoreApplication>
#include <QNetworkProxy>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Tests reach only loopback and the test namespace: without this, Qt looks up the
    // system's proxy settings on a thread of its own for every socket.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
