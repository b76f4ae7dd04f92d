/*
 * Gives the screen base its title with a change signal, a map of segue factories, an owned right
 * bar button, and an input shield. beginAppearance and endAppearance move appearance_ through Off,
 * Appearing, On and Disappearing, call the matching virtual, and run viewDidLoad once on the first
 * appearing. Turning interaction off creates an InteractionShield child that swallows input and
 * follows the screen's size; turning it on deletes that child.
 */
#include "phone/platform/screen.h"

#include "common/log.h"
#include "phone/platform/navigation_stack.h"

#include <QAbstractButton>
#include <QEvent>

namespace {

constexpr const char* kTag = "Screen";

// A clear pane over the whole screen that takes every tap and key, and the focus, while
// the screen's view does not interact.
class InteractionShield : public QWidget {
public:
    explicit InteractionShield(QWidget* screen) : QWidget(screen) {
        setObjectName(QStringLiteral("interactionShield"));
        // Strong focus plus setFocus takes the focus from any field beneath, so keys land on the
        // shield.
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(screen->rect());
        screen->installEventFilter(this);
        raise();
        show();
        setFocus();
    }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
            // Tab as well: the focus must not move on to a field beneath.
            event->accept();
            return true;
        default:
            return QWidget::event(event);
        }
    }
    // A child added to the screen would sit above the shield. The raise is queued, so it runs
    // after the new child is in place.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (watched == parent() && event->type() == QEvent::ChildAdded) {
            // Views added while the screen is off stay beneath the shield.
            QMetaObject::invokeMethod(
                this, [this] { raise(); }, Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

Screen::Screen(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {}

Screen::~Screen() = default;

void Screen::setTitle(const QString& title) {
    // The same title again emits no signal.
    if (title == title_) {
        return;
    }
    title_ = title;
    emit titleChanged(title_);
}

void Screen::addSegue(const std::string& identifier, ScreenFactory make) {
    // operator[] replaces a factory already stored under that identifier.
    segues_[identifier] = std::move(make);
}

bool Screen::performSegueWithIdentifier(const std::string& identifier) {
    const auto segue = segues_.find(identifier);
    // An empty factory counts as an unknown segue.
    if (segue == segues_.end() || !segue->second) {
        common::logLine(kTag, "no segue \"%s\"", identifier.c_str());
        return false;
    }
    if (stack_ == nullptr) {
        common::logLine(kTag, "segue \"%s\" from a screen in no stack", identifier.c_str());
        return false;
    }
    // The factory runs on every segue, so each call makes a new screen; the result is whatever
    // push returns.
    return stack_->push(segue->second());
}

void Screen::setUserInteractionEnabled(bool enabled) {
    if (enabled == isUserInteractionEnabled()) {
        return;
    }
    if (enabled) {
        delete interactionShield_;
        interactionShield_ = nullptr;
    } else {
        interactionShield_ = new InteractionShield(this);
    }
}

void Screen::setRightBarButton(QAbstractButton* button) {
    if (button == rightBarButton_) {
        return;
    }
    if (rightBarButton_ != nullptr) {
        // deleteLater rather than delete, so a call from the old button's own click handler does
        // not destroy it under itself.
        rightBarButton_->deleteLater();
    }
    rightBarButton_ = button;
    if (button != nullptr) {
        button->setParent(this);
        // Parented to the screen but kept hidden here; the screen never shows it itself.
        button->hide();
    }
    emit rightBarButtonChanged();
}

QAbstractButton* Screen::rightBarButton() const {
    return rightBarButton_;
}

void Screen::beginAppearance(bool appearing) {
    if (appearing) {
        // Appearing is allowed from Off, or from Disappearing to reverse a transition under way;
        // from Appearing or On the call is ignored.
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

// From Off or On there is no half-done transition, so nothing is called.
void Screen::endAppearance() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::On;
        viewDidAppear();
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Off;
        viewDidDisappear();
    }
}
