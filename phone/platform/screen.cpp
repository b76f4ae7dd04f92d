#include "phone/platform/screen.h"

Screen::Screen(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {}

Screen::~Screen() = default;

void Screen::setTitle(const QString& title) {
    if (title == title_) {
        return;
    }
    title_ = title;
    emit titleChanged(title_);
}

void Screen::beginAppearance(bool appearing) {
    if (appearing) {
        if (appearance_ != Appearance::Off && appearance_ != Appearance::Disappearing) {
            return;
        }
        if (!loaded_) {
            loaded_ = true;
            viewDidLoad();
        }
        appearance_ = Appearance::Appearing;
        viewWillAppear();
    } else {
        if (appearance_ != Appearance::On && appearance_ != Appearance::Appearing) {
            return;
        }
        appearance_ = Appearance::Disappearing;
        viewWillDisappear();
    }
}

void Screen::endAppearance() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::On;
        viewDidAppear();
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Off;
        viewDidDisappear();
    }
}
