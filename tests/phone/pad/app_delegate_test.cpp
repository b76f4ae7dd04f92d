// The app's launch: the store loads the saved server settings and channels into the
// control state before the link opens, so the link goes to the stored host and port.
#include "phone/pad/app_delegate.h"

#include "phone/protocol/control_data_object.h"
#include "phone/store/sqlite_operation.h"
#include "phone/transport/my_socket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(AppDelegateLaunch, TheLinkGoesToTheStoredHostAndThePadGetsTheStoredNames) {
    QTemporaryDir data;
    QTemporaryDir config;
    setenv("AMPRYX_DATA_DIR", data.path().toUtf8().constData(), 1);
    setenv("AMPRYX_CONFIG_DIR", config.path().toUtf8().constData(), 1);
    QTcpServer module;
    ASSERT_TRUE(module.listen(QHostAddress::LocalHost, 0));

    // An earlier run saved a host, a port and a renamed channel.
    ControlDataObject* control = ControlDataObject::init();
    sqliteOperation* store = sqliteOperation::init();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->getUserData(), 0);
    store->insertNewSwitchData();
    ChannelRecord::setText(control->getControlDataByIndex(2)->nickName, "水泵");
    store->saveSwitchData();
    control->setServerIp(std::string("127.0.0.1"));
    control->setServerPort(std::to_string(module.serverPort()));
    store->saveSystemLoginInfo();
    control->setServerIp(std::nullopt);
    control->setServerPort("5000");
    ChannelRecord::setText(control->getControlDataByIndex(2)->nickName, "");
    sqliteOperation::resetForTest();

    AppDelegate app;
    EXPECT_TRUE(app.didFinishLaunching());
    EXPECT_EQ(control->serverIp(), "127.0.0.1");
    EXPECT_STREQ(control->getControlDataByIndex(2)->nickName, "水泵");
    EXPECT_STREQ(control->getControlDataByIndex(0)->name, "通道1");
    EXPECT_TRUE(module.waitForNewConnection(3000)) << "the link went elsewhere";
    EXPECT_TRUE(QTest::qWaitFor([] { return mySocket::main()->beConnect() == 1; }, 3000));
    mySocket::main()->disconnect();
}

} // namespace
