// Test entry for widget tests: one QApplication for the whole run, offscreen unless the
// caller chose a platform. The user defaults go to a temporary folder made before any
// test runs, so no test reads or writes a user's real settings.
#include <QApplication>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    QTemporaryDir configDir;
    if (!configDir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary settings folder\n");
        return 1;
    }
    qputenv("AMPRYX_CONFIG_DIR", configDir.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Tests reach only loopback and the test namespace: without this, Qt looks up the
    // system's proxy settings on a thread of its own for every socket.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
