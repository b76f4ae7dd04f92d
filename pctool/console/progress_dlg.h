// The progress window "正在处理..." (resource 106) shown while the board's timer records
// travel: one bar and nothing else. The transfer cannot be cancelled half-way (the board
// would keep a list made of old and new records), so the window has no buttons, and
// Escape and the close button do nothing; the owner destroys it when the transfer ends.
// It is shown, not exec'd, so the event loop runs and the bar moves; while it is up it
// keeps the user's input out of every other window of the program, so nothing else is
// asked of the board meanwhile. GUI thread only.
#pragma once

#include <QDialog>

class QProgressBar;

class CProgressDlg : public QDialog {
public:
    static constexpr const char* kCaption = "正在处理...";

    explicit CProgressDlg(QWidget* parent = nullptr);

    // Topmost and centred over the main window (the parent), then shown.
    void Show();

    void SetRange(int minimum, int maximum);
    void SetPos(int position);
    int pos() const;
    int maximum() const;

    // Escape lands here: the window stays.
    void reject() override {}

protected:
    // The close button, Alt+F4 and the window manager: the window stays.
    void closeEvent(QCloseEvent* event) override;

private:
    QProgressBar* m_bar;
};
