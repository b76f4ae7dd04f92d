#include "phone/platform/alert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

AlertHook& installedHook() {
    static AlertHook hook;
    return hook;
}

void openAlertWindow(const QString& title, const QString& message, const QString& button) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::NoButton,
                                QApplication::activeWindow());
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
    openAlertWindow(title, message, button);
}

AlertHook setAlertHook(AlertHook hook) {
    AlertHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}
