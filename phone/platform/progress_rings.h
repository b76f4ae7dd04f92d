// The two rings of a running set-up: a complete gray ring and a green one over it that
// grows clockwise from the top, from nothing to a full circle over its duration (60 s on
// the one-key screen). Both are centred horizontally at a given height of the view they
// cover, with the radius, stroke width and round joins the screen asks for; neither takes
// taps. The green ring steps only while it grows and is on screen: a finished, hidden or
// destroyed ring costs nothing. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QTimer;

class ProgressRings : public QWidget {
    Q_OBJECT
public:
    // Fine enough that a 60-second ring of radius 90 moves about a point per step.
    static constexpr int kStepMs = 100;

    struct Geometry {
        int centreY = 0;
        int radius = 0;
        int strokeWidth = 0;
    };

    // Covers `view`; the green ring starts at 0 and is full after `durationMs`.
    ProgressRings(QWidget* view, Geometry geometry, int durationMs);

    // 0 to 1: how much of the green ring is drawn.
    double fraction() const;
    bool isAnimating() const;
    Geometry ringGeometry() const { return geometry_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Geometry geometry_;
    int durationMs_;
    QElapsedTimer clock_;
    QTimer* step_ = nullptr;
};
