// The busy overlay the screens put over their view: a small spinner on a dimmed panel
// while something runs, or a short text without a spinner that goes away by itself
// ("添加设备超时"). It covers the whole view and takes its taps, as the phone's overlay
// does; the navigation bar above the view stays usable. The spinner turns only while it
// is on screen, so an overlay left over a screen that is not shown costs nothing.
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    // How often the spinner steps while it is shown.
    static constexpr int kSpinnerStepMs = 80;
    static constexpr int kSpinnerSpokes = 12;

    // A spinner over `view`, until it is removed.
    static BusyOverlay* showSpinner(QWidget* view);
    // `text` without a spinner over `view`, removed by itself after `seconds`.
    static BusyOverlay* showText(QWidget* view, const QString& text, double seconds);
    // Removes every overlay from `view`; nothing happens when it has none.
    static void removeFrom(QWidget* view);
    // The overlay on `view` that was put there last, or nullptr.
    static BusyOverlay* overlayOn(QWidget* view);

    bool hasSpinner() const { return spinner_; }
    QString text() const;
    // True while the spinner's timer runs (for tests: no work while hidden).
    bool isSpinning() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    BusyOverlay(QWidget* view, bool spinner, const QString& text);
    QRect panelRect() const;
    void placeLabel();

    bool spinner_ = false;
    int step_ = 0;
    QLabel* label_ = nullptr;
    QTimer* spin_ = nullptr;
};
