#include "phone/platform/alert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

AlertHook& installedHook() {
    static AlertHook hook;
    return hook;
}

AlertButtonsHook& installedButtonsHook() {
    static AlertButtonsHook hook;
    return hook;
}

// The window an alert belongs over: the active one, else any of the app's windows on
// screen (without a window manager none is active).
QWidget* alertParent() {
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QMessageBox*>(w) == nullptr) {
            return w;
        }
    }
    return nullptr;
}

void openAlertWindow(const QString& title, const QString& message, std::vector<AlertButton> buttons,
                     bool mayWait) {
    QWidget* parent = alertParent();
    if (parent == nullptr && mayWait) {
        // Raised before the app's window is on screen (the store's alert at launch): an
        // alert opened now would end up beneath that window, where nobody sees it. Once
        // the event loop runs, the window is shown and the alert opens over it.
        QTimer::singleShot(0, qApp, [title, message, buttons = std::move(buttons)]() mutable {
            openAlertWindow(title, message, std::move(buttons), false);
        });
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, parent);
    for (AlertButton& button : buttons) {
        // Buttons of our own: a standard one would be labelled by the toolkit.
        QPushButton* shown = box->addButton(button.text, QMessageBox::AcceptRole);
        if (button.pressed) {
            // Queued on the application, so the work runs after the alert has closed and
            // even when it destroys the window the alert belongs to.
            QObject::connect(
                shown, &QPushButton::clicked, qApp,
                [work = std::move(button.pressed)] { QTimer::singleShot(0, qApp, work); });
        }
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace

void showAlert(const QString& title, const QString& message, std::vector<AlertButton> buttons) {
    // Copied: a hook may replace itself while it runs.
    if (const AlertButtonsHook hook = installedButtonsHook()) {
        hook(title, message, buttons);
        return;
    }
    if (const AlertHook hook = installedHook()) {
        hook(title, message, buttons.empty() ? QString() : buttons.front().text);
        return;
    }
    openAlertWindow(title, message, std::move(buttons), true);
}

void showAlert(const QString& title, const QString& message, const QString& button) {
    showAlert(title, message, std::vector<AlertButton>{{button, {}}});
}

AlertHook setAlertHook(AlertHook hook) {
    AlertHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

AlertButtonsHook setAlertButtonsHook(AlertButtonsHook hook) {
    AlertButtonsHook previous = std::move(installedButtonsHook());
    installedButtonsHook() = std::move(hook);
    return previous;
}
