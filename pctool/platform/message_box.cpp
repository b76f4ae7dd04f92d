/*
 * Shows the tool's modal boxes with Chinese button labels, or hands each box to an installed hook
 * instead; the hook lives in one function-local static that SetMessageBoxHook swaps and MessageBox
 * copies before calling it.
 */
#include "pctool/platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

MessageBoxHook& installedHook() {
    static MessageBoxHook hook;
    return hook;
}

// The owner used when the caller gives none: the active window, else the first visible top-level
// window that is not itself a message box, else no owner.
QWidget* defaultOwner() {
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    // Without a window manager no window is active: take the first one on screen.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && qobject_cast<QMessageBox*>(w) == nullptr) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

MessageBoxAnswer MessageBox(const QString& text, MessageBoxStyle style, QWidget* owner,
                            const QString& caption) {
    const QString title = caption.isEmpty() ? QString::fromUtf8(kApplicationTitle) : caption;
    // Copied: a hook may replace itself while it runs.
    const MessageBoxHook hook = installedHook();
    if (hook) {
        return hook(text, style, title);
    }
    const QMessageBox::Icon icon = style == MessageBoxStyle::Standard ? QMessageBox::Warning
                                   : style == MessageBoxStyle::YesNo  ? QMessageBox::Question
                                                                      : QMessageBox::NoIcon;
    QMessageBox box(icon, title, text, QMessageBox::NoButton,
                    owner != nullptr ? owner : defaultOwner());
    // Buttons of our own: the toolkit would label standard ones in English.
    QPushButton* yes = nullptr;
    if (style == MessageBoxStyle::YesNo) {
        yes = box.addButton(QString::fromUtf8("是(&Y)"), QMessageBox::YesRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(box.addButton(QString::fromUtf8("否(&N)"), QMessageBox::NoRole));
    } else {
        box.setEscapeButton(box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole));
    }
    // exec runs a nested event loop until a button, Escape or the window's close control ends the
    // box.
    box.exec();
    if (style != MessageBoxStyle::YesNo) {
        return MessageBoxAnswer::Ok;
    }
    // In a YesNo box any ending but 是 answers No, including Escape, which clicks 否.
    return box.clickedButton() == yes ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

MessageBoxHook SetMessageBoxHook(
    std::function<MessageBoxAnswer(const QString& text, MessageBoxStyle style)> hook) {
    // An empty inner hook must become an empty MessageBoxHook: wrapping it would leave a non-empty
    // hook that throws std::bad_function_call when called.
    if (!hook) {
        return SetMessageBoxHook(MessageBoxHook());
    }
    return SetMessageBoxHook(
        [hook = std::move(hook)](const QString& text, MessageBoxStyle style, const QString&) {
            return hook(text, style);
        });
}
