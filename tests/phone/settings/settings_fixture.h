// The app as the settings tests drive it: a throwaway data folder with the store's two
// files, the control state back at its defaults, the TCP link to `modulePort` on
// 127.0.0.1, and the phone window with the pad (tab 0) and the settings menu (tab 1).
// The pad and the server screen bind the phone's UDP port 6000, so these tests run only
// in the namespace of scripts/netns. Everything the fixture changes (environment, user
// defaults, the shared store) it puts back.
#pragma once

#include "phone/pad/control_pad_view_controller.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/phone_window.h"
#include "phone/platform/text_field.h"
#include "phone/platform/user_defaults.h"
#include "phone/platform/view_tag.h"
#include "phone/protocol/control_data_object.h"
#include "phone/settings/setup_view_controller.h"
#include "phone/store/sql_database.h"
#include "phone/store/sql_result_set.h"
#include "phone/store/sqlite_operation.h"
#include "phone/transport/my_socket.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace settingstest {

constexpr int kWaitMs = 4000;
constexpr const char* kMac = "a0b1c2d3e4f5";

inline bool inTestNamespace() {
    const char* ns = std::getenv("AMPRYX_NETNS");
    return ns != nullptr && std::string(ns) == "1";
}

// An environment variable set for the fixture's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            before_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (before_) {
            setenv(name_, before_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};

class SettingsApp : public ::testing::Test {
public: // the tests' tables of steps call the helpers
    // Call from SetUp once the module's port is known.
    void launch(std::uint16_t modulePort) {
        ASSERT_TRUE(data_.isValid());
        dataDir_ = std::make_unique<ScopedEnv>("AMPRYX_DATA_DIR", data_.path().toStdString());
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setString("127.0.0.1", ControlDataObject::kModuleAddressKey);
        defaults.setString(kMac, ControlDataObject::kModuleMacKey);
        control_ = ControlDataObject::init();
        *control_ = ControlDataObject();
        sqliteOperation::resetForTest();
        sqliteOperation* store = sqliteOperation::init();
        ASSERT_NE(store, nullptr);
        store->getSystemLoginInfo();
        if (store->getUserData() == 0) {
            store->insertNewSwitchData();
        }
        control_->setServerPort(std::to_string(modulePort));
        mySocket::init()->connectHostByTcp(std::string("127.0.0.1"), modulePort);

        pad_ = new ControlPadViewController;
        menu_ = new SetupViewController;
        window_.addTab(pad_, "pad");
        settings_ = window_.addTab(menu_, "settings");
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        ASSERT_TRUE(QTest::qWaitFor([this] { return pad_->udpSocket() != nullptr; }, kWaitMs));
    }

    void TearDown() override {
        window_.setCurrentTab(0);
        NotificationCenter::defaultCenter().postNotificationName(kButtonIsLocalNotification, false);
        if (mySocket* link = mySocket::main()) {
            link->disconnect();
        }
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(ControlDataObject::kModuleAddressKey);
        defaults.removeObjectForKey(ControlDataObject::kModuleMacKey);
        sqliteOperation::resetForTest();
    }

    // The settings tab, back at its menu.
    void openSettings() {
        window_.setCurrentTab(1);
        while (settings_->depth() > 1) {
            settings_->pop();
        }
    }

    // A tap on a row of the screen on top of the settings tab.
    void tapRow(int section, int row) {
        auto* table = qobject_cast<TableScreen*>(settings_->topScreen());
        ASSERT_NE(table, nullptr);
        TableViewCell* cell = table->visibleCell({section, row});
        ASSERT_NE(cell, nullptr) << section << "," << row;
        QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(20, cell->height() / 2));
    }

    template <typename T> T* top() const { return qobject_cast<T*>(settings_->topScreen()); }

    TextField* field(int tag) const {
        return qobject_cast<TextField*>(viewWithTag(settings_->topScreen(), tag));
    }

    // Empties the field as a user does, then types `text` into it: Latin keys one by
    // one, Chinese characters as an input method commits them.
    void type(int tag, const QString& text) {
        TextField* f = field(tag);
        ASSERT_NE(f, nullptr) << tag;
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClicks(f, QString(c));
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QCoreApplication::sendEvent(f, &commit);
            }
        }
    }

    // A rightward mouse drag across the top screen.
    void swipeBack() {
        QWidget* screen = settings_->topScreen();
        const QPoint from(30, 200);
        const QPoint to(200, 210);
        QTest::mousePress(screen, Qt::LeftButton, {}, from);
        QTest::mouseMove(screen, to);
        QTest::mouseRelease(screen, Qt::LeftButton, {}, to);
    }

    bool waitForMenu() {
        return QTest::qWaitFor([this] { return settings_->depth() == 1; }, kWaitMs);
    }

    // A query on a connection of its own, so the answer comes from the file.
    std::unique_ptr<SqlResultSet> query(const char* file, const std::string& sql) {
        db_ = SqlDatabase::databaseWithPath(data_.filePath(file).toStdString());
        if (!db_->open()) {
            ADD_FAILURE() << "cannot open " << file;
            return nullptr;
        }
        return db_->executeQuery(sql);
    }

    QTemporaryDir data_;
    std::unique_ptr<ScopedEnv> dataDir_;
    std::unique_ptr<SqlDatabase> db_;
    ControlDataObject* control_ = nullptr;
    PhoneWindow window_;
    ControlPadViewController* pad_ = nullptr;
    SetupViewController* menu_ = nullptr;
    NavigationStack* settings_ = nullptr;
};

} // namespace settingstest
