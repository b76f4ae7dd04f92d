// zelkor: the PC tool's window. devconfig.ini lives in the working directory, as on
// Windows, so a folder copied from the Windows tool works when zelkor is started in it;
// --config-dir DIR names another folder.
#include "pctool/shell/main_frame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Modbus RTU master for 16-output relay boards");
    parser.addHelpOption();
    const QCommandLineOption configDir(
        "config-dir", "Keep devconfig.ini in DIR instead of the working directory.", "DIR");
    parser.addOption(configDir);
    {
        // --help before the window system is reached, so that it answers without a display
        // (over ssh, say). Qt's own options are unknown here: the parse after the window
        // system took them judges the rest.
        QCoreApplication core(argc, argv);
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet("help")) {
            parser.showHelp(0);
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Zelkor");
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("zelkor");
    parser.process(app);

    CMainFrame frame(parser.value(configDir).toStdString());
    frame.showMaximized();
    return app.exec();
}
