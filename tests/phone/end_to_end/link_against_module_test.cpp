// The app's TCP link and control state against the module simulator: a tap's frame
// switches the simulated module, and its reply lands in the control state and asks
// the pad to redraw.
#include "phone/platform/notification_center.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/switch_protocal.h"
#include "phone/transport/my_socket.h"
#include "tests/support/sim_process.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWaitMs = 3000;

TEST(LinkAgainstModule, SwitchingChannel3OnReachesTheControlStateAndThePad) {
    QTemporaryDir config;
    setenv("AMPRYX_CONFIG_DIR", config.path().toUtf8().constData(), 1);
    auto sim = simtest::startModuleSim({});
    ASSERT_NE(sim.tcpPort, 0);

    ControlDataObject* control = ControlDataObject::init();
    for (long i = 0; i < 16; ++i) {
        control->setRunStatus(i, 1); // stale states the reply must overwrite
    }
    int redraws = 0;
    NotificationCenter::defaultCenter().addObserver(&redraws, mySocket::kUpdateControlPadView,
                                                    [&](const Notification&) { ++redraws; });

    mySocket link;
    link.connectHostByTcp(std::string("127.0.0.1"), sim.tcpPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.beConnect() == 1; }, kWaitMs));

    std::uint8_t frame[7];
    switchProtocal::createReadWriteReq(frame, control->deviceID(), 1, 3, 1);
    link.writeByte(frame, sizeof frame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return redraws > 0; }, kWaitMs));

    for (long i = 0; i < 16; ++i) {
        EXPECT_EQ(control->getControlDataByIndex(i)->beRun, i == 2 ? 1 : 0) << "record " << i;
    }
    NotificationCenter::defaultCenter().removeObserver(&redraws);
    link.disconnect();
    EXPECT_EQ(sim.process->stop(), 0);
}

} // namespace
