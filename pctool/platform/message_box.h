// The modal message box of the PC tool: every refusal, validation failure and error the
// user must read goes through MessageBox, which blocks the caller until the user closes
// the box (the event loop keeps running under it). Tests install a hook that records the
// boxes and answers for the user instead of opening windows. GUI thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Shown as the box's caption by every kind of box.
inline constexpr const char* kApplicationTitle = "Zelkor";

enum class MessageBoxStyle {
    Standard, // exclamation icon, OK: errors from a board or a link
    Plain,    // no icon, OK: refusals and validation failures of the dialogs
    YesNo     // question icon, 是 / 否
};

enum class MessageBoxAnswer { Ok, Yes, No };

// Shows `text` over `owner` (the active window when null) and waits for the user. The
// caption is the application title unless `caption` says otherwise (a question that must
// stand out).
MessageBoxAnswer MessageBox(const QString& text, MessageBoxStyle style = MessageBoxStyle::Standard,
                            QWidget* owner = nullptr, const QString& caption = QString());

using MessageBoxHook = std::function<MessageBoxAnswer(const QString& text, MessageBoxStyle style,
                                                      const QString& caption)>;

// Replaces the real boxes; an empty hook restores them. Returns the hook installed before,
// so a test can put it back. The hook sees the caption the box would have.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
// The same for a hook that does not look at the caption.
MessageBoxHook
SetMessageBoxHook(std::function<MessageBoxAnswer(const QString& text, MessageBoxStyle style)> hook);
