/*
 * Lays out one centred label with the screen's title and connects titleChanged to the label's
 * setText, so a later setTitle updates it.
 */
#include "phone/platform/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(const QString& title, QWidget* parent)
    : Screen(title, parent) {
    auto* label = new QLabel(title, this);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    connect(this, &Screen::titleChanged, label, &QLabel::setText);
}
