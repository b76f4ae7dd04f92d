// The app's launch: the store loads the saved server settings and channels into the
// control state before the link opens, so the link goes to the stored host and port.
#include "phone/pad/app_delegate.h"

#include "phone/protocol/control_data_object.h"
#include "phone/store/sqlite_operation.h"
#include "phone/transport/my_socket.h"

#include "phone/store/sql_result_set.h"
#include <QFile>

#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// A settings file that is not a database: the user is told with the store's alert, the
// link keeps its defaults, and the pad still gets its channel names from the other file.
TEST(AppDelegateLaunch, ACorruptServerSettingsFileStillLeavesThePadItsChannelNames) {
    struct ScopedEnv {
        const char* name;
        std::optional<std::string> before;
        ScopedEnv(const char* n, const QString& value) : name(n) {
            if (const char* old = std::getenv(n)) {
                before = old;
            }
            setenv(n, value.toUtf8().constData(), 1);
        }
        ~ScopedEnv() {
            if (before) {
                setenv(name, before->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    };
    QTemporaryDir data;
    QTemporaryDir config;
    const ScopedEnv dataDir("AMPRYX_DATA_DIR", data.path());
    const ScopedEnv configDir("AMPRYX_CONFIG_DIR", config.path());
    {
        QFile garbage(data.filePath("systemInfo.db"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    std::vector<std::string> buttons;
    sqliteOperation::setAlertFunction(
        [&](const std::string&, const std::string&, const std::string& button) {
            buttons.push_back(button);
        });
    sqliteOperation::resetForTest();
    ControlDataObject* control = ControlDataObject::init();
    *control = ControlDataObject();

    AppDelegate app;
    EXPECT_TRUE(app.didFinishLaunching());
    EXPECT_EQ(buttons, std::vector<std::string>{"ok"});
    EXPECT_STREQ(control->getControlDataByIndex(0)->nickName, "通道1");
    EXPECT_STREQ(control->getControlDataByIndex(7)->nickName, "通道8");
    EXPECT_EQ(control->serverPort(), "5000");
    EXPECT_TRUE(QFile::exists(data.filePath("switchData.db")));

    sqliteOperation::setAlertFunction(nullptr);
    sqliteOperation::resetForTest(); // its files go with the folder
    mySocket::main()->disconnect();
}

// The trip to the background and back: the link closes and opens again to the same
// host and port, and the return writes the control state's server settings to disk.
TEST(AppDelegateLifecycle, BackgroundThenForegroundReopensTheLinkAndWritesTheSettingsRow) {
    QTemporaryDir data;
    QTemporaryDir config;
    setenv("AMPRYX_DATA_DIR", data.path().toUtf8().constData(), 1);
    setenv("AMPRYX_CONFIG_DIR", config.path().toUtf8().constData(), 1);
    const auto restore = qScopeGuard([] {
        sqliteOperation::resetForTest();
        unsetenv("AMPRYX_DATA_DIR");
        unsetenv("AMPRYX_CONFIG_DIR");
    });
    QTcpServer module;
    ASSERT_TRUE(module.listen(QHostAddress::LocalHost, 0));
    sqliteOperation::resetForTest();
    ControlDataObject* control = ControlDataObject::init();
    *control = ControlDataObject();
    control->setServerIp(std::nullopt); // the first launch connects nowhere

    AppDelegate app;
    ASSERT_TRUE(app.didFinishLaunching());
    control->setServerIp(std::string("127.0.0.1"));
    control->setServerPort(std::to_string(module.serverPort()));
    control->setDeviceID(7);

    app.applicationDidEnterBackground();
    app.applicationWillEnterForeground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return module.hasPendingConnections(); }, 3000));
    QTcpSocket* first = module.nextPendingConnection();
    app.applicationDidEnterBackground();
    EXPECT_TRUE(QTest::qWaitFor(
        [first] { return first->state() == QAbstractSocket::UnconnectedState; }, 3000))
        << "going to the background closes the link";
    app.applicationWillEnterForeground();
    EXPECT_TRUE(QTest::qWaitFor([&] { return module.hasPendingConnections(); }, 3000))
        << "coming back opens it again";

    auto db = SqlDatabase::databaseWithPath(data.filePath("systemInfo.db").toStdString());
    ASSERT_TRUE(db->open());
    auto rows = db->executeQuery("select host, port, deviceID from systemInfo");
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(rows->stringForColumn("host"), "127.0.0.1");
    EXPECT_EQ(rows->stringForColumn("port"), std::to_string(module.serverPort()));
    EXPECT_EQ(rows->intForColumn("deviceID"), 7);
    EXPECT_FALSE(rows->next());
    mySocket::main()->disconnect();
}

} // namespace
