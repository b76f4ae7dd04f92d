// One output's indicator on the console: picture 132 while the relay is open, 133 while
// it is closed, and the pointer 134 over it. A click while a board is connected flips the
// picture at once and posts WM_RELAY_CLICKED (its id, the new state) to the panel, which
// switches the board; the next poll then shows what the board really did. GUI thread
// only.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <QWidget>

#include <functional>

class CRelayIndicator : public QWidget {
public:
    static constexpr int kWidth = 45;
    static constexpr int kHeight = 43;

    // `connected` is asked on every click; `clickReceiver` (may be null) gets the message.
    CRelayIndicator(int controlId, std::function<bool()> connected, QObject* clickReceiver,
                    QWidget* parent = nullptr);

    int controlId() const { return m_controlId; }
    // 0 open, 1 closed.
    int state() const { return m_state; }
    // Repaints only when the state changes, so a steady board costs no drawing.
    void SetState(int state);

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const int m_controlId;
    const std::function<bool()> m_connected;
    QObject* const m_clickReceiver;
    const QPixmap m_openBitmap;
    const QPixmap m_closedBitmap;
    int m_state = 0;
};
