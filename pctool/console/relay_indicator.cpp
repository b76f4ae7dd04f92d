/*
 * Draws the open or the closed picture according to m_state, and turns a left click into a flipped
 * state plus a message posted to the receiver. A click changes m_state itself before the board
 * answers; the panel's next SetState then confirms the new state or puts the old one back.
 */
#include "pctool/console/relay_indicator.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/platform/window_messages.h"
#include "pctool/platform/zelkor_images.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>

CRelayIndicator::CRelayIndicator(int controlId, std::function<bool()> connected,
                                 QObject* clickReceiver, QWidget* parent)
    : QWidget(parent), m_controlId(controlId), m_connected(std::move(connected)),
      m_clickReceiver(clickReceiver), m_openBitmap(ZelkorBitmap(ids::kRelayOpenImage)),
      m_closedBitmap(ZelkorBitmap(ids::kRelayClosedImage)) {
    withId(this, controlId);
    setFixedSize(kWidth, kHeight);
    setCursor(ZelkorCursor(ids::kRelayCursor));
}

void CRelayIndicator::SetState(int state) {
    // Any non-zero state counts as closed, so SetState(5) while closed changes nothing and draws
    // nothing.
    const int normalised = state != 0 ? 1 : 0;
    if (normalised == m_state) {
        return;
    }
    m_state = normalised;
    update();
}

void CRelayIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture is drawn stretched to the fixed 45 by 43 area.
    painter.drawPixmap(rect(), m_state == 1 ? m_closedBitmap : m_openBitmap);
}

void CRelayIndicator::mousePressEvent(QMouseEvent* event) {
    // Taking the press is what brings the release here rather than to the panel.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CRelayIndicator::mouseReleaseEvent(QMouseEvent* event) {
    // A press that wanders off the indicator before the release is no click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The click is still taken, but with no connected function, or no link, nothing changes.
    if (!m_connected || !m_connected()) {
        return;
    }
    // 1 - m_state turns 0 into 1 and 1 into 0.
    m_state = 1 - m_state;
    update();
    if (m_clickReceiver != nullptr) {
        // The message carries the indicator's id first and the new state second.
        PostWindowMessage(m_clickReceiver, WM_RELAY_CLICKED,
                          static_cast<std::uintptr_t>(m_controlId), m_state);
    }
}
