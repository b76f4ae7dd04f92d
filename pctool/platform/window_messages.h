// The tool's private window messages as Qt events with the Windows message numbers
// (WM_USER + 107 and + 108), carrying the two message parameters. Posted to the widget
// that handles them, so the sender never waits on the receiver.
#pragma once

#include <QEvent>

#include <cstdint>

inline constexpr int WM_USER = 0x0400;
// An indicator of the console was clicked: wParam = its control id, lParam = on.
inline constexpr QEvent::Type WM_RELAY_CLICKED = static_cast<QEvent::Type>(WM_USER + 107);
// The device tree asks the main frame for the device dialog in edit mode.
inline constexpr QEvent::Type WM_EDIT_DEVICE = static_cast<QEvent::Type>(WM_USER + 108);

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(QEvent::Type message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(message), wParam(wParam), lParam(lParam) {}

    const std::uintptr_t wParam;
    const std::intptr_t lParam;
};

// Queues `message` for `receiver` (any thread); it is handled by receiver's event().
void PostWindowMessage(QObject* receiver, QEvent::Type message, std::uintptr_t wParam = 0,
                       std::intptr_t lParam = 0);
