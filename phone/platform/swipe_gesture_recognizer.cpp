#include "phone/platform/swipe_gesture_recognizer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QTouchEvent>
#include <QWidget>

#include <cmath>

SwipeGestureRecognizer::SwipeGestureRecognizer(QWidget* view, std::function<void()> action)
    : QObject(view), view_(view), action_(std::move(action)) {
    // The press and release go to whichever child is under the pointer (a field, a
    // cell), so the view's own events would miss most swipes.
    QCoreApplication::instance()->installEventFilter(this);
}

SwipeGestureRecognizer::~SwipeGestureRecognizer() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool SwipeGestureRecognizer::isOnView(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    return view_ != nullptr && view_->isVisible() && widget != nullptr &&
           (widget == view_ || view_->isAncestorOf(widget));
}

void SwipeGestureRecognizer::begin(const QPointF& globalPosition) {
    tracking_ = true;
    start_ = globalPosition;
}

bool SwipeGestureRecognizer::end(const QPointF& globalPosition) {
    if (!tracking_) {
        return false;
    }
    tracking_ = false;
    const QPointF moved = globalPosition - start_;
    return moved.x() >= kMinimumDistance && std::abs(moved.y()) < moved.x();
}

bool SwipeGestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    // A touch that no widget takes comes back as mouse events from the same points, so
    // a finger swipe counts once whichever of the two arrives.
    const auto* mouse = dynamic_cast<QMouseEvent*>(event);
    bool swiped = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (isOnView(watched) && mouse->button() == Qt::LeftButton) {
            begin(mouse->globalPosition());
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (!isOnView(watched) || mouse->button() != Qt::LeftButton) {
            return false;
        }
        swiped = end(mouse->globalPosition());
        break;
    case QEvent::TouchBegin: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (isOnView(watched) && touch->pointCount() == 1) {
            begin(touch->points().front().globalPosition());
        }
        return false;
    }
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (!isOnView(watched) || touch->pointCount() != 1) {
            return false;
        }
        swiped = end(touch->points().front().globalPosition());
        break;
    }
    default:
        return false;
    }
    if (!swiped) {
        return false;
    }
    // After the release is done with: the action may pop and destroy the view.
    QTimer::singleShot(0, this, [this] {
        if (action_) {
            action_();
        }
    });
    return true;
}
