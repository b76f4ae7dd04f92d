// The 添加设备 tab as the provisioning tests drive it: the phone window with the chooser
// as its one tab, the namespace's "Wi-Fi" (ampryx0, 10.77.0.1) and a network name of the
// test's choosing, and alerts recorded with their buttons, which a test presses by running
// their work. The screens bind the phone's UDP ports 5001 and 6000 and broadcast to the
// module's ports, so these tests run only in the namespace of scripts/netns. The module
// is the simulator in its set-up modes, or a socket of the test's own where the test is
// about timing. Everything the fixture changes (environment, user defaults, the alert
// hook, the countdown's step, the running attempt) it puts back.
#pragma once

#include "phone/platform/alert.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/phone_window.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/provisioning/add_new_view_controller.h"
#include "phone/provisioning/ap_view_controller.h"
#include "phone/provisioning/introduction_view_controller.h"
#include "phone/provisioning/one_key_transmitter.h"
#include "tests/phone/settings/settings_fixture.h"
#include "tests/support/sim_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace provtest {

using settingstest::inTestNamespace;
using settingstest::ScopedEnv;

constexpr int kWaitMs = 5000;
constexpr const char* kHomeNet = "HomeNet";
constexpr const char* kModuleMac = "001a2b3c4d5e";
// The simulator's new address once it has joined the network: the namespace's far end.
constexpr const char* kJoinedAddress = "10.77.0.2";

struct RecordedAlert {
    QString title;
    QString message;
    std::vector<AlertButton> buttons;
};

// The module simulator on the devices' own ports, its log in a file the test reads.
class ModuleSimulator {
public:
    explicit ModuleSimulator(std::vector<std::string> args) {
        std::vector<std::string> all = {"--tcp-port", "0", "--mac", kModuleMac};
        all.insert(all.end(), args.begin(), args.end());
        logPath_ = dir_.filePath("module.log").toStdString();
        process_ = std::make_unique<simtest::SimProcess>(MODULE_SIM_PATH, all, logPath_);
        started_ = !process_->waitForLine().empty();
    }
    bool started() const { return started_; }

    std::string log() const {
        QFile file(QString::fromStdString(logPath_));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // How often `text` is in the log so far.
    int count(const std::string& text) const {
        const std::string all = log();
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    bool waitFor(const std::string& text, int ms = kWaitMs) const {
        return QTest::qWaitFor([&] { return count(text) > 0; }, ms);
    }

private:
    QTemporaryDir dir_;
    std::string logPath_;
    std::unique_ptr<simtest::SimProcess> process_;
    bool started_ = false;
};

// A socket of the test's own on one of the module's ports, noting when each datagram came.
class ModulePort {
public:
    struct Arrival {
        QByteArray data;
        qint64 atMs;
        QHostAddress from;
        quint16 fromPort;
    };
    explicit ModulePort(quint16 port) {
        bound_ = socket_.bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress);
        clock_.start();
        QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] { drain(); });
    }
    bool bound() const { return bound_; }
    QUdpSocket& socket() { return socket_; }
    qint64 elapsedMs() const { return clock_.elapsed(); }
    const std::vector<Arrival>& arrivals() {
        drain();
        return arrivals_;
    }
    bool waitForCount(std::size_t n, int ms = kWaitMs) {
        return QTest::qWaitFor([&] { return arrivals().size() >= n; }, ms);
    }

private:
    void drain() {
        while (socket_.hasPendingDatagrams()) {
            QByteArray data(static_cast<int>(socket_.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            socket_.readDatagram(data.data(), data.size(), &from, &fromPort);
            arrivals_.push_back({data, clock_.elapsed(), from, fromPort});
        }
    }
    QUdpSocket socket_;
    QElapsedTimer clock_;
    bool bound_ = false;
    std::vector<Arrival> arrivals_;
};

class ProvisioningApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inTestNamespace()) {
            GTEST_SKIP() << "the screens bind UDP ports 5001 and 6000: run under scripts/netns";
        }
        launched_ = true;
        interface_ = std::make_unique<ScopedEnv>("AMPRYX_WIFI_INTERFACE", "ampryx0");
        setSsid(kHomeNet);
        previousHook_ = setAlertButtonsHook([this](const QString& title, const QString& message,
                                                   const std::vector<AlertButton>& buttons) {
            alerts_.push_back({title, message, buttons});
        });
        chooser_ = new IntroductionViewController;
        stack_ = window_.addTab(chooser_, QString::fromUtf8("添加设备"));
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    void TearDown() override {
        if (!launched_) {
            return;
        }
        AddNewViewController::sharedTransmitter().stop();
        AddNewViewController::setCountdownStepSecondsForTest(1.0);
        setAlertButtonsHook(previousHook_);
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(ControlDataObject::kModuleAddressKey);
        defaults.removeObjectForKey(ControlDataObject::kModuleMacKey);
        defaults.synchronize();
    }

    void setSsid(const std::string& ssid) {
        ssid_.reset();
        ssid_ = std::make_unique<ScopedEnv>("AMPRYX_WIFI_SSID", ssid);
    }

    void tapRow(int section) {
        TableViewCell* cell = chooser_->visibleCell({section, 0});
        ASSERT_NE(cell, nullptr) << section;
        QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(20, cell->height() / 2));
    }

    template <typename T> T* top() const { return qobject_cast<T*>(stack_->topScreen()); }

    AddNewViewController* openOneKey() {
        tapRow(IntroductionViewController::kOneKeySection);
        AddNewViewController* screen = top<AddNewViewController>();
        EXPECT_NE(screen, nullptr);
        return screen;
    }

    APViewController* openSoftAp() {
        tapRow(IntroductionViewController::kSoftApSection);
        APViewController* screen = top<APViewController>();
        EXPECT_NE(screen, nullptr);
        return screen;
    }

    // The navigation bar's back button.
    void tapBack() {
        auto* back = stack_->findChild<QToolButton*>(QStringLiteral("navigationBack"));
        ASSERT_NE(back, nullptr);
        QTest::mouseClick(back, Qt::LeftButton);
    }

    static std::optional<std::string> stored(const char* key) {
        return UserDefaults::standardUserDefaults().stringForKey(key);
    }

    bool waitForAlert(std::size_t n = 1, int ms = kWaitMs) {
        return QTest::qWaitFor([&] { return alerts_.size() >= n; }, ms);
    }

    bool launched_ = false;
    std::unique_ptr<ScopedEnv> interface_;
    std::unique_ptr<ScopedEnv> ssid_;
    AlertButtonsHook previousHook_;
    std::vector<RecordedAlert> alerts_;
    PhoneWindow window_;
    IntroductionViewController* chooser_ = nullptr;
    NavigationStack* stack_ = nullptr;
};

} // namespace provtest
