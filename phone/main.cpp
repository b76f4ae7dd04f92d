// ampryx: the phone app in a phone-sized window. The control pad is the first screen,
// the settings menu the second, the provisioning chooser the third. The app takes no
// options of its own: its settings live in its files, and the environment points them
// (and the Wi-Fi it sees) elsewhere.
#include "phone/pad/app_delegate.h"
#include "phone/pad/control_pad_view_controller.h"
#include "phone/platform/alert.h"
#include "phone/platform/phone_font.h"
#include "phone/platform/phone_window.h"
#include "phone/provisioning/introduction_view_controller.h"
#include "phone/settings/setup_view_controller.h"
#include "phone/store/sqlite_operation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

constexpr const char* kDescription =
    "The phone app for an 8-channel Wi-Fi relay module, in a phone-sized window:\n"
    "a control pad that switches the module's channels directly over TCP or through\n"
    "a relay server, its settings, and putting new modules onto the Wi-Fi.\n"
    "\n"
    "Environment:\n"
    "  AMPRYX_CONFIG_DIR      folder of defaults.conf (default $XDG_CONFIG_HOME/ampryx)\n"
    "  AMPRYX_DATA_DIR        folder of systemInfo.db and switchData.db\n"
    "                         (default $XDG_DATA_HOME/ampryx)\n"
    "  AMPRYX_WIFI_INTERFACE  the interface that counts as the Wi-Fi (default: the\n"
    "                         first wireless interface)\n"
    "  AMPRYX_WIFI_SSID       the Wi-Fi network's name (default: asked of the kernel)\n"
    "  AMPRYX_RELAY_SERVER    relay server of relay mode, HOST[:PORT] (default\n"
    "                         127.0.0.1, port 45001)";

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    parser.addHelpOption();
    {
        // --help before the window system is reached: it answers without a display (over
        // ssh, say) and opens nothing. Qt's own options (-platform, ...) are not known
        // here; the second parse below, after the window system took them, judges the rest.
        QCoreApplication core(argc, argv);
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet("help")) {
            parser.showHelp(0);
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Ampryx");
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("ampryx");
    parser.process(app);
    usePhoneFont();

    // The store's one alert (its settings file cannot be opened) on the platform's alert.
    sqliteOperation::setAlertFunction(
        [](const std::string& title, const std::string& message, const std::string& button) {
            showAlert(QString::fromStdString(title), QString::fromStdString(message),
                      QString::fromStdString(button));
        });

    AppDelegate delegate;
    delegate.didFinishLaunching();

    PhoneWindow window;
    window.setWindowTitle("Ampryx");
    window.addTab(new ControlPadViewController, QString::fromUtf8("控制"));
    window.addTab(new SetupViewController, QString::fromUtf8("设置"));
    window.addTab(new IntroductionViewController, QString::fromUtf8("添加设备"));
    window.setAppLifecycleDelegate(&delegate);
    window.show();
    return app.exec();
}
