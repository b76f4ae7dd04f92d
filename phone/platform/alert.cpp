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

void openAlertWindow(const QString& title, const QString& message, const QString& button,
                     bool mayWait) {
    QWidget* parent = alertParent();
    if (parent == nullptr && mayWait) {
        // Raised before the app's window is on screen (the store's alert at launch): an
        // alert opened now would end up beneath that window, where nobody sees it. Once
        // the event loop runs, the window is shown and the alert opens over it.
        QTimer::singleShot(
            0, qApp, [title, message, button] { openAlertWindow(title, message, button, false); });
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, parent);
    // A button of our own: a standard one would be labelled by the toolkit.
    box->addButton(button, QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace

void showAlert(const QString& title, const QString& message, const QString& button) {
    // Copied: a hook may replace itself while it runs.
    const AlertHook hook = installedHook();
    if (hook) {
        hook(title, message, button);
        return;
    }
    openAlertWindow(title, message, button, true);
}

AlertHook setAlertHook(AlertHook hook) {
    AlertHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}
