// The app's one-key transmitter and the application's life: an attempt still running
// when the app quits (the user left the screen, the module never answered) is ended and
// its thread joined with the application object, so no thread outlives what it uses.
// Its own executable, since it creates and destroys the application object itself.
#include "phone/provisioning/add_new_view_controller.h"
#include "phone/provisioning/one_key_transmitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

int argc = 1;
char arg0[] = "one_key_at_exit_test";
char* argv[] = {arg0, nullptr};

// Whether a thread of this process carries the transmitter's name (as the system keeps
// it, cut to 15 bytes).
bool transmitterThreadAlive() {
    const std::string name =
        std::string(provisioning::OneKeyTransmitter::kThreadName).substr(0, 15);
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed().toStdString() == name) {
            return true;
        }
    }
    return false;
}

TEST(OneKeyAtExit, QuittingTheAppEndsAndJoinsTheRunningAttempt) {
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // A module that never answers, on loopback. A plain socket: Qt's own would start its
    // proxy lookup thread, which is none of this test's business.
    const int module = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(module, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(module, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(module, reinterpret_cast<sockaddr*>(&address), &length), 0);
    provisioning::OneKeySettings settings;
    settings.ssid = "HomeNet";
    settings.password = "secret12";
    settings.phoneAddress = "127.0.0.1";
    settings.destinationAddress = "127.0.0.1";
    settings.destinationPort = ntohs(address.sin_port);
    settings.localPort = 0;
    ASSERT_TRUE(AddNewViewController::sharedTransmitter().start(settings, {}));
    EXPECT_TRUE(AddNewViewController::sharedTransmitter().isRunning());
    // The thread names itself once it runs.
    EXPECT_TRUE(QTest::qWaitFor(transmitterThreadAlive, 2000));

    app.reset();
    EXPECT_FALSE(transmitterThreadAlive()) << "the attempt outlived the app";
    ::close(module);
}

} // namespace
