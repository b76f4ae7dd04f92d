// A rightward swipe anywhere on a view: the sub-screens' way back. A mouse drag or flick
// to the right and a finger swipe both count, wherever on the view (or any widget inside
// it) they start: at least kMinimumDistance points to the right, and more sideways than
// up or down. A shorter or steeper movement is left to the widgets beneath (a tap, a
// scroll); the release of a swipe is not, so a swipe that ends on a row does not also
// select it.
//
// It watches the application's events while the view is visible, and ends with the view
// or before it. GUI thread only.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QWidget;

class SwipeGestureRecognizer : public QObject {
    Q_OBJECT
public:
    static constexpr double kMinimumDistance = 50;

    // `action` runs once per swipe, after the release that ends it.
    SwipeGestureRecognizer(QWidget* view, std::function<void()> action);
    ~SwipeGestureRecognizer() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOnView(QObject* watched) const;
    void begin(const QPointF& globalPosition);
    // True when the movement from the start is a swipe; ends the tracking either way.
    bool end(const QPointF& globalPosition);

    QPointer<QWidget> view_;
    std::function<void()> action_;
    bool tracking_ = false;
    QPointF start_;
};
