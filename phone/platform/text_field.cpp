/*
 * A frameless QLineEdit that carries a view tag and turns the screen's keyboard kinds into
 * input-method hints. Its constructor turns each edit the user makes into editingChanged, and
 * setInputViewEmpty switches the field between read-only and editable.
 */
#include "phone/platform/text_field.h"

#include "phone/platform/view_tag.h"

TextField::TextField(int tag, QWidget* parent) : QLineEdit(parent) {
    setViewTag(this, tag);
    setFrame(false);
    // textEdited is the user's edits only; setText by the screen does not emit it.
    connect(this, &QLineEdit::textEdited, this, [this] { emit editingChanged(this); });
}

int TextField::tag() const {
    return viewTag(this);
}

void TextField::setKeyboardType(KeyboardType type) {
    switch (type) {
    case KeyboardType::Default:
        setInputMethodHints(Qt::ImhNone);
        return;
    case KeyboardType::Url:
        setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
        return;
    case KeyboardType::NumbersAndPunctuation:
        setInputMethodHints(Qt::ImhPreferNumbers);
        return;
    case KeyboardType::NumberPad:
        setInputMethodHints(Qt::ImhDigitsOnly);
        return;
    }
}

void TextField::setInputViewEmpty(bool empty) {
    // A read-only QLineEdit still lets the user select and copy, and it emits no textEdited, so
    // editingChanged stays quiet.
    setReadOnly(empty);
}
