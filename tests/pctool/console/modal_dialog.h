// Driving a modal dialog that the code under test opens with exec(): the code is blocked
// inside exec() while the dialog is up, so the test's hand comes from a timer that fires
// in the dialog's own event loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace consoletest {

// Once a visible dialog of type D is up, runs `act` on it once; `act` closes it (or the
// test would wait for it). A failure when none appears within `limit`.
template <typename D>
void WhenShown(std::function<void(D&)> act,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, deadline] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = dynamic_cast<D*>(widget); dialog != nullptr && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(*dialog);
                return;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no dialog was shown";
        }
    });
    timer->start(10);
}

} // namespace consoletest
