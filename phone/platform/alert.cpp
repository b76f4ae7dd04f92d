#include "phone/platform/alert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

AlertHook& installedHook() {
    static AlertHook hook;
    return hook;
}

void openAlertWindow(const QString& title, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace

void showAlert(const QString& title, const QString& message) {
    // Copied: a hook may replace itself while it runs.
    const AlertHook hook = installedHook();
    if (hook) {
        hook(title, message);
        return;
    }
    openAlertWindow(title, message);
}

AlertHook setAlertHook(AlertHook hook) {
    AlertHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}
