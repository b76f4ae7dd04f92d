// Test entry for code that needs a Qt event loop: one QCoreApplication for the whole
// run, so tests can spin the loop (QTest::qWaitFor) while sockets and timers work.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
