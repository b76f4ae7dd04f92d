/*
 * Draws both rings in paintEvent from the elapsed time of a clock started at construction, so the
 * green span depends on time alone, not on how many steps ran. A timer calls update every kStepMs
 * while the widget is shown and the fraction is below 1, and stops itself once the fraction
 * reaches 1. An event filter on the covered view keeps the overlay the view's size.
 */
#include "phone/platform/progress_rings.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace {
const QColor kBackRing(0xc8, 0xc8, 0xc8);
const QColor kFrontRing(0x2e, 0xb8, 0x4b);
// Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
constexpr int kArcUnitsPerDegree = 16;
constexpr int kTopDegrees = 90;
constexpr int kFullCircle = 360 * kArcUnitsPerDegree;
} // namespace

ProgressRings::ProgressRings(QWidget* view, Geometry geometry, int durationMs)
    : QWidget(view), geometry_(geometry), durationMs_(durationMs) {
    // Taps fall through to the view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(view->rect());
    view->installEventFilter(this);
    clock_.start();
    step_ = new QTimer(this);
    step_->setInterval(kStepMs);
    connect(step_, &QTimer::timeout, this, [this] {
        update();
        if (fraction() >= 1.0) {
            step_->stop();
        }
    });
    show();
}

double ProgressRings::fraction() const {
    // A zero or negative duration is full at once, with no division by zero.
    if (durationMs_ <= 0) {
        return 1.0;
    }
    return qMin(1.0, static_cast<double>(clock_.elapsed()) / durationMs_);
}

bool ProgressRings::isAnimating() const {
    return step_->isActive();
}

bool ProgressRings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // False: the view still handles its own resize.
    return false;
}

void ProgressRings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The ring keeps time while hidden; it only stops drawing.
    if (fraction() < 1.0) {
        step_->start();
    }
}

void ProgressRings::hideEvent(QHideEvent* event) {
    step_->stop();
    QWidget::hideEvent(event);
}

void ProgressRings::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int r = geometry_.radius;
    const QRectF circle(width() / 2.0 - r, geometry_.centreY - r, 2.0 * r, 2.0 * r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBackRing, geometry_.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawEllipse(circle);
    // Example: 30 s into 60 s gives fraction 0.5 and a span of 0.5 × 5760 = 2880 units, half a
    // circle from the top, clockwise, down to the bottom.
    const int span = static_cast<int>(fraction() * kFullCircle);
    if (span > 0) {
        p.setPen(
            QPen(kFrontRing, geometry_.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        // A negative span runs clockwise.
        p.drawArc(circle, kTopDegrees * kArcUnitsPerDegree, -span);
    }
}
