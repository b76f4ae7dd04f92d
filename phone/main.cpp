// ampryx: the phone app in a phone-sized window. The control pad is the first screen,
// the settings menu the second, the provisioning chooser the third.
#include "phone/pad/app_delegate.h"
#include "phone/pad/control_pad_view_controller.h"
#include "phone/platform/alert.h"
#include "phone/platform/phone_font.h"
#include "phone/platform/phone_window.h"
#include "phone/provisioning/introduction_view_controller.h"
#include "phone/settings/setup_view_controller.h"
#include "phone/store/sqlite_operation.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ampryx");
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
