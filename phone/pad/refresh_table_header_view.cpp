/*
 * Implements the pull-to-refresh header and the drag tracker that feeds it. RefreshDragTracker
 * filters left-button drags on a scroll area's viewport, scrolls the content, and turns whatever
 * pulls past the top into a negative content offset for refreshScrollViewDidScroll, then calls
 * refreshScrollViewDidEndDragging on release. The header keeps the pull distance and a Normal,
 * Pulling or Loading state, asking its delegate whether a refresh is already running before it
 * changes state. Its height follows visibleHeight through applyHeight, sliding away with an
 * animation once nothing holds it open. Finishing a refresh stores the time in the user defaults,
 * and the label is reread from there.
 */
#include "phone/pad/refresh_table_header_view.h"

#include "common/log.h"
#include "phone/platform/image_named.h"
#include "phone/platform/user_defaults.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kTag = "RefreshTableHeaderView";
constexpr int kSlideAwayMs = 200;
constexpr QSize kArrowSize{23, 55}; // points; the image is drawn at twice that

// Stored times are read back as UTC and shown here in local time.
QString formatTime(const QDateTime& time) {
    return QStringLiteral("Last Updated: ") +
           time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

RefreshTableHeaderView::RefreshTableHeaderView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("refreshTableHeader"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xe2, 0xe7, 0xed));
    colours.setColor(QPalette::WindowText, QColor(0x57, 0x60, 0x6f));
    setPalette(colours);

    // The texts sit in a panel pinned to the header's bottom edge, so they come into view
    // from the top as the table is pulled down, the way the phone shows them.
    panel_ = new QWidget(this);
    arrow_ = new QLabel(panel_);
    arrow_->setFixedSize(kArrowSize);
    arrow_->setPixmap(imageNamed("blueArrow.png")
                          .scaled(kArrowSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    status_ = new QLabel(panel_);
    status_->setAlignment(Qt::AlignCenter);
    QFont bold = status_->font();
    bold.setBold(true);
    status_->setFont(bold);
    lastUpdated_ = new QLabel(panel_);
    lastUpdated_->setAlignment(Qt::AlignCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(status_);
    texts->addWidget(lastUpdated_);
    auto* row = new QHBoxLayout(panel_);
    row->setContentsMargins(24, 2, 24, 2);
    row->addWidget(arrow_);
    row->addLayout(texts, 1);
    // The spacing matches the arrow's width on the right, so the texts stay centred across the
    // header.
    row->addSpacing(kArrowSize.width());

    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kSlideAwayMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation frame becomes the header's fixed height, which pushes the table below it down
    // or up.
    connect(slide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedHeight(value.toInt()); });

    setState(State::Normal);
    refreshLastUpdatedDate();
    // The header starts collapsed; applyHeight grows it once a pull arrives.
    setFixedHeight(0);
}

RefreshTableHeaderView::~RefreshTableHeaderView() = default;

double RefreshTableHeaderView::visibleHeight() const {
    // Examples: a pull of 20 while Loading gives 60, and a pull of 80 gives 80; in any other state
    // the value is just the pull.
    return state_ == State::Loading ? std::max(pull_, kLoadingInset) : pull_;
}

QString RefreshTableHeaderView::statusText() const {
    return status_->text();
}

QString RefreshTableHeaderView::lastUpdatedText() const {
    return lastUpdated_->text();
}

void RefreshTableHeaderView::refreshScrollViewDidScroll(double contentOffset) {
    // Offsets that are not finite are dropped, so pull_ never turns into NaN or infinity that the
    // comparisons and lround would then have to handle.
    if (!std::isfinite(contentOffset)) {
        return;
    }
    // An offset of -70 gives a pull of 70; a positive offset (scrolled into the content) gives 0.
    pull_ = std::max(0.0, -contentOffset);
    // Scrolling never leaves Loading; only refreshScrollViewDataSourceDidFinishedLoading does.
    if (state_ != State::Loading) {
        const bool loading =
            delegate_ != nullptr && delegate_->refreshTableHeaderDataSourceIsLoading(this);
        // One threshold serves both directions: a pull of exactly 65 reads Normal, 65.5 reads
        // Pulling, and a delegate that reports loading sends Pulling back to Normal.
        if (state_ == State::Pulling && (pull_ <= kTriggerDistance || loading)) {
            setState(State::Normal);
        } else if (state_ == State::Normal && pull_ > kTriggerDistance && !loading) {
            setState(State::Pulling);
        }
    }
    applyHeight();
}

void RefreshTableHeaderView::refreshScrollViewDidEndDragging() {
    // Asked again at the release: the delegate may have started loading since the text
    // last changed.
    const bool loading =
        delegate_ != nullptr && delegate_->refreshTableHeaderDataSourceIsLoading(this);
    // Example: a pull of 66 with nothing loading triggers, while a pull of 65 does not.
    const bool trigger = state_ != State::Loading && pull_ > kTriggerDistance && !loading;
    pull_ = 0; // the table springs back to the top, or to the loading inset
    if (trigger) {
        // The state and height change before the delegate is called, so a delegate that finishes
        // at once still finds the header in Loading and ends it properly.
        setState(State::Loading);
        applyHeight();
        if (delegate_ != nullptr) {
            delegate_->refreshTableHeaderDidTriggerRefresh(this);
        }
        return;
    }
    // Reaching here in Pulling means the delegate reported loading at release time, so the header
    // falls back to Normal.
    if (state_ == State::Pulling) {
        setState(State::Normal);
    }
    applyHeight();
}

void RefreshTableHeaderView::refreshScrollViewDataSourceDidFinishedLoading() {
    if (state_ != State::Loading) {
        // Nothing of ours was loading: no refresh finished, so no time is recorded.
        common::logLine(kTag, "finished loading while not loading; ignored");
        return;
    }
    // An invalid time leaves the stored value alone, but the label is still reread and the header
    // still closes.
    const QDateTime now = delegate_ != nullptr
                              ? delegate_->refreshTableHeaderDataSourceLastUpdated(this)
                              : QDateTime::currentDateTime();
    if (now.isValid()) {
        // The time is stored in seconds: 1500 ms becomes 1.5.
        UserDefaults::standardUserDefaults().setDouble(
            static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0, kLastRefreshKey);
    }
    refreshLastUpdatedDate();
    setState(State::Normal);
    applyHeight();
}

void RefreshTableHeaderView::refreshLastUpdatedDate() {
    const std::optional<double> seconds =
        UserDefaults::standardUserDefaults().doubleForKey(kLastRefreshKey);
    // With no stored value, or one that is not finite, the second line stays empty.
    if (!seconds || !std::isfinite(*seconds)) {
        lastUpdated_->clear();
        return;
    }
    // Rounding back to whole milliseconds: 1.5 seconds becomes 1500.
    const auto ms = static_cast<qint64>(std::llround(*seconds * 1000.0));
    lastUpdated_->setText(formatTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)));
}

void RefreshTableHeaderView::setState(State state) {
    state_ = state;
    switch (state) {
    case State::Normal:
        status_->setText(QStringLiteral("Pull down to refresh..."));
        arrow_->show();
        // The plain arrow is loaded again because Pulling put a rotated one in its place, and it
        // is shown again because Loading hid it.
        arrow_->setPixmap(imageNamed("blueArrow.png")
                              .scaled(kArrowSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        break;
    case State::Pulling:
        status_->setText(QStringLiteral("Release to refresh..."));
        // Pointing up: letting go now sends the table back up and refreshes.
        arrow_->setPixmap(imageNamed("blueArrow.png")
                              .transformed(QTransform().rotate(180), Qt::SmoothTransformation)
                              .scaled(kArrowSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        break;
    case State::Loading:
        status_->setText(QStringLiteral("Loading..."));
        arrow_->hide();
        break;
    }
}

void RefreshTableHeaderView::applyHeight() {
    // Example: a pull of 64.6 rounds to a height of 65.
    const int target = static_cast<int>(std::lround(visibleHeight()));
    // Any running slide is stopped first, so it cannot overwrite the height set here.
    slide_->stop();
    // While the finger still pulls, or while Loading holds 60 points, the height is set directly
    // so it tracks the pull with no lag.
    if (target == 0 && pull_ == 0 && height() > 0) {
        // Let go or done loading: slide away rather than vanish.
        slide_->setStartValue(height());
        slide_->setEndValue(0);
        slide_->start();
        return;
    }
    setFixedHeight(target);
}

void RefreshTableHeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel is always 60 high and sits on the header's bottom edge: at a header height of 30
    // its top lies at -30, so only its lower half shows.
    const int panelHeight = static_cast<int>(kLoadingInset);
    panel_->setGeometry(0, height() - panelHeight, width(), panelHeight);
}

RefreshDragTracker::RefreshDragTracker(QAbstractScrollArea* area, RefreshTableHeaderView* header)
    : QObject(area), area_(area), viewport_(area->viewport()), header_(header) {
    viewport_->installEventFilter(this);
}

bool RefreshDragTracker::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the pointer kept from construction: while the area is being destroyed
    // its viewport still gets events (it is hidden, then deleted) and the area is half
    // gone, so it is called only for the mouse events below, which never come then.
    if (header_ == nullptr || watched != viewport_) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons fall through to the viewport's normal handling.
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        dragging_ = true;
        startY_ = mouse->globalPosition().y();
        startValue_ = area_->verticalScrollBar()->value();
        // Consuming the press keeps the content from starting its own handling of the drag.
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Moves not part of a drag this tracker started are passed on.
        if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) {
            break;
        }
        QScrollBar* bar = area_->verticalScrollBar();
        // Content position the finger asks for; above the top is the pull.
        const double wanted = startValue_ - (mouse->globalPosition().y() - startY_);
        if (wanted >= bar->minimum()) {
            bar->setValue(static_cast<int>(std::lround(wanted)));
            // Inside the content the pull is reported as 0, so a header already pulled down
            // collapses again.
            header_->refreshScrollViewDidScroll(0);
        } else {
            bar->setValue(bar->minimum());
            header_->refreshScrollViewDidScroll(wanted - bar->minimum());
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!dragging_ || mouse->button() != Qt::LeftButton) {
            break;
        }
        dragging_ = false;
        // Releasing hands over to the header, which decides whether to trigger a refresh.
        header_->refreshScrollViewDidEndDragging();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
