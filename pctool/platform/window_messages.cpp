/*
 * Each posted event is owned and deleted by Qt's queue after delivery; the assertion keeps both
 * message numbers inside Qt's user-event range.
 */
#include "pctool/platform/window_messages.h"

#include <QCoreApplication>

static_assert(WM_RELAY_CLICKED > QEvent::User && WM_EDIT_DEVICE < QEvent::MaxUser,
              "the message numbers must lie in Qt's range for user events");

void PostWindowMessage(QObject* receiver, QEvent::Type message, std::uintptr_t wParam,
                       std::intptr_t lParam) {
    QCoreApplication::postEvent(receiver, new WindowMessageEvent(message, wParam, lParam));
}
