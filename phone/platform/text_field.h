// The phone's text field: one line of text with a tag (view_tag.h) and the keyboard the
// field asks for. editingChanged comes after every change the user makes (typing,
// deleting, pasting, cutting), as the phone's editing-changed event does, and never for
// text the screen sets. GUI thread only.
#pragma once

#include <QLineEdit>

class TextField : public QLineEdit {
    Q_OBJECT
public:
    // The keyboards the screens ask for. A desktop has its own keyboard; the kind goes to
    // the input method as hints, for on-screen keyboards.
    enum class KeyboardType { Default, Url, NumbersAndPunctuation, NumberPad };

    explicit TextField(int tag, QWidget* parent = nullptr);

    int tag() const;
    void setKeyboardType(KeyboardType type);
    // A field with no input view shows its text and opens no keyboard: the user can read
    // and copy it, not type into it.
    void setInputViewEmpty(bool empty);

signals:
    void editingChanged(TextField* field);
};
