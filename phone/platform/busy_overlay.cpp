/*
 * Implements the overlay as a child widget that covers its view and follows the view's resizes
 * through an event filter. It paints a dark rounded panel, with an optional word-wrapped label
 * and, in spinner mode, twelve spokes that a timer advances. That timer runs only between the show
 * and hide events. The static helpers create overlays, look them up, and remove them among the
 * view's direct children; showText also schedules the overlay's own removal.
 */
#include "phone/platform/busy_overlay.h"

#include "phone/platform/delayed_perform.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QtMath>

namespace {

constexpr const char* kOverlayName = "busyOverlay";
// The dark rounded panel in the middle, as large as the phone's.
constexpr int kPanelSize = 100;
constexpr int kPanelRadius = 10;
constexpr int kTextMargin = 20;
constexpr int kSpokeInner = 10;
constexpr int kSpokeOuter = 20;
constexpr int kSpokeWidth = 4;

} // namespace

BusyOverlay::BusyOverlay(QWidget* view, bool spinner, const QString& text)
    : QWidget(view), spinner_(spinner) {
    setObjectName(kOverlayName);
    setGeometry(view->rect());
    // Watching the view lets placeLabel keep the overlay and label sized to it after every resize.
    view->installEventFilter(this);
    if (!text.isEmpty()) {
        label_ = new QLabel(text, this);
        label_->setAlignment(Qt::AlignCenter);
        label_->setWordWrap(true);
        label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        // The label lets presses through, so they reach the overlay's own handlers and are
        // swallowed there.
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (spinner_) {
        spin_ = new QTimer(this);
        spin_->setInterval(kSpinnerStepMs);
        // The timer is created here but not started; showEvent starts it. Each tick moves the lit
        // spoke on one step, wrapping from 11 back to 0.
        connect(spin_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % kSpinnerSpokes;
            update();
        });
    }
    placeLabel();
    // Raising keeps the overlay above the view's other children, so it covers them and takes their
    // taps.
    raise();
    show();
}

BusyOverlay* BusyOverlay::showSpinner(QWidget* view) {
    return view == nullptr ? nullptr : new BusyOverlay(view, true, {});
}

BusyOverlay* BusyOverlay::showText(QWidget* view, const QString& text, double seconds) {
    if (view == nullptr) {
        return nullptr;
    }
    auto* overlay = new BusyOverlay(view, false, text);
    // Owned by the overlay: removing it earlier takes the removal with it.
    performAfterDelay(overlay, seconds, [overlay] {
        overlay->hide();
        overlay->deleteLater();
    });
    return overlay;
}

void BusyOverlay::removeFrom(QWidget* view) {
    if (view == nullptr) {
        return;
    }
    for (BusyOverlay* overlay : view->findChildren<BusyOverlay*>(Qt::FindDirectChildrenOnly)) {
        // Hidden at once, so that it neither shows nor takes taps until it is deleted.
        overlay->hide();
        // Detaching at once means findChildren, and so overlayOn, stops finding the overlay before
        // deferred deletion runs.
        overlay->setParent(nullptr);
        overlay->deleteLater();
    }
}

BusyOverlay* BusyOverlay::overlayOn(QWidget* view) {
    if (view == nullptr) {
        return nullptr;
    }
    const auto overlays = view->findChildren<BusyOverlay*>(Qt::FindDirectChildrenOnly);
    return overlays.isEmpty() ? nullptr : overlays.back();
}

QString BusyOverlay::text() const {
    return label_ != nullptr ? label_->text() : QString();
}

bool BusyOverlay::isSpinning() const {
    return spin_ != nullptr && spin_->isActive();
}

bool BusyOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        placeLabel();
    }
    // Returning false lets the view handle its own resize as usual.
    return false;
}

void BusyOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (spin_ != nullptr) {
        spin_->start();
    }
}

void BusyOverlay::hideEvent(QHideEvent* event) {
    if (spin_ != nullptr) {
        spin_->stop();
    }
    QWidget::hideEvent(event);
}

void BusyOverlay::mousePressEvent(QMouseEvent* event) {
    // Accepted presses stop here and do not reach the view underneath.
    event->accept(); // the view beneath is busy
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

QRect BusyOverlay::panelRect() const {
    QRect panel(0, 0, kPanelSize, kPanelSize);
    if (label_ != nullptr && !spinner_) {
        const QSize text = label_->sizeHint();
        // The text panel is the text width plus 40, at least 100 wide and at most the overlay
        // width minus 20. Example: text 200 wide in a 320-wide overlay gives 240. The height is
        // the text height plus 40.
        panel.setWidth(qBound(kPanelSize, text.width() + 2 * kTextMargin, width() - kTextMargin));
        panel.setHeight(text.height() + 2 * kTextMargin);
    }
    panel.moveCenter(rect().center());
    return panel;
}

void BusyOverlay::placeLabel() {
    // The overlay is resized to the view first, because panelRect centres on the overlay's own
    // rect.
    setGeometry(parentWidget()->rect());
    if (label_ != nullptr) {
        const QRect panel = panelRect();
        // With a spinner, the label takes the lower half of the panel below the spokes; otherwise
        // it fills the panel inset by 10 on each side.
        label_->setGeometry(spinner_ ? panel.adjusted(0, panel.height() / 2, 0, 0)
                                     : panel.adjusted(kTextMargin / 2, 0, -kTextMargin / 2, 0));
    }
}

void BusyOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel = panelRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 200));
    p.drawRoundedRect(panel, kPanelRadius, kPanelRadius);
    if (!spinner_) {
        return;
    }
    // Spokes fading behind the lit one, turning clockwise.
    p.translate(panel.center());
    for (int i = 0; i < kSpinnerSpokes; ++i) {
        // Age counts how many steps ago a spoke was lit. Example: at step 3, spoke 1 has age 2 and
        // alpha 1 - 0.75*2/12 = 0.875; the lit spoke has full alpha, and the oldest (age 11) has
        // 0.3125.
        const int age = (step_ - i + kSpinnerSpokes) % kSpinnerSpokes;
        QColor c(Qt::white);
        c.setAlphaF(1.0 - 0.75 * age / kSpinnerSpokes);
        p.setPen(QPen(c, kSpokeWidth, Qt::SolidLine, Qt::RoundCap));
        // Spoke 0 points straight up, and because screen y grows downward, spoke 3 (angle pi/2)
        // points right, so the spokes run clockwise.
        const double angle = 2 * M_PI * i / kSpinnerSpokes;
        p.drawLine(QPointF(kSpokeInner * qSin(angle), -kSpokeInner * qCos(angle)),
                   QPointF(kSpokeOuter * qSin(angle), -kSpokeOuter * qCos(angle)));
    }
}
