/*
 * Draws a row itself: a highlight whose strength comes from highlight_, and a separator along its
 * bottom edge. Both labels let mouse events through, so a press anywhere on the row's own area
 * reaches mousePressEvent, and the matching release counts as a tap that selects the row and emits
 * tapped. setSelected sets the highlight at once, or on an animated deselect lets fade_ lower it
 * step by step to zero. placeAccessory lays out the text and the mark on every resize and on every
 * accessory change.
 */
#include "phone/platform/table_view_cell.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int kTextLeft = 15;
constexpr int kAccessoryWidth = 24;
constexpr int kSeparatorInset = 15;
const QColor kTextColour(0x80, 0x80, 0x80);
const QColor kHighlightColour(0xd9, 0xd9, 0xd9);
const QColor kSeparatorColour(0xc8, 0xc7, 0xcc);
} // namespace

TableViewCell::TableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier) {
    setFixedHeight(kRowHeight);
    textLabel_ = new QLabel(this);
    textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = textLabel_->palette();
    palette.setColor(QPalette::WindowText, kTextColour);
    textLabel_->setPalette(palette);
    accessoryView_ = new QLabel(QStringLiteral("›"), this);
    accessoryView_->setPalette(palette);
    accessoryView_->setAlignment(Qt::AlignCenter);
    accessoryView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont mark = accessoryView_->font();
    // The disclosure mark is drawn at twice the font's point size.
    mark.setPointSize(mark.pointSize() * 2);
    accessoryView_->setFont(mark);
    accessoryView_->hide();

    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    // Each animation step stores its value and repaints; paintEvent turns that value into the
    // highlight's opacity.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toDouble();
        update();
    });
}

void TableViewCell::setAccessoryType(Accessory accessory) {
    accessory_ = accessory;
    accessoryView_->setVisible(accessory == Accessory::DisclosureIndicator);
    placeAccessory();
}

void TableViewCell::setSelected(bool selected, bool animated) {
    selected_ = selected;
    // A running fade is stopped first, so its later steps cannot overwrite the level set here.
    fade_->stop();
    if (!selected && animated) {
        // The fade starts from the level shown now: a deselect halfway through a fade runs from
        // 0.5 down to 0, with no jump back to 1.
        fade_->setStartValue(highlight_);
        fade_->start();
        return;
    }
    highlight_ = selected ? 1.0 : 0.0;
    update();
}

void TableViewCell::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms a tap; the event is accepted so it goes no further up to the parent.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void TableViewCell::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row, after dragging off it, is no tap.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
    pressed_ = false;
    if (tap) {
        setSelected(true, false);
        emit tapped(this);
    }
}

void TableViewCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (highlight_ > 0) {
        QColor lit = kHighlightColour;
        lit.setAlphaF(static_cast<float>(highlight_));
        p.fillRect(rect(), lit);
    }
    p.setPen(kSeparatorColour);
    p.drawLine(kSeparatorInset, height() - 1, width(), height() - 1);
}

void TableViewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAccessory();
}

void TableViewCell::placeAccessory() {
    // With a mark, the text stops short of it: at a width of 320, right is 296 and the label is
    // 281 wide, starting at x 15.
    const int right = accessory_ == Accessory::None ? width() : width() - kAccessoryWidth;
    textLabel_->setGeometry(kTextLeft, 0, right - kTextLeft, height());
    // Below the screen's own subviews, which sit on the same row.
    textLabel_->lower();
    accessoryView_->setGeometry(width() - kAccessoryWidth, 0, kAccessoryWidth, height());
}
