#include "pctool/console/progress_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace {

constexpr int kBarWidth = 320;

} // namespace

CProgressDlg::CProgressDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint),
      m_bar(withId(new QProgressBar(this), ids::kProgressBar)) {
    withId(this, ids::kProgressDialog);
    setWindowTitle(QString::fromUtf8(kCaption));
    // Every window of the program, not only the parent: the device tree's popup and the
    // toolbar would otherwise start a disconnect under the transfer.
    setWindowModality(Qt::ApplicationModal);
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setMinimumWidth(kBarWidth);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_bar);
    setFixedSize(sizeHint());
}

void CProgressDlg::Show() {
    const QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QRect area;
    if (over != nullptr && over->isVisible()) {
        area = over->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    const auto centre = [this, &area] {
        if (area.isValid()) {
            QRect mine(QPoint(), frameGeometry().size());
            mine.moveCenter(area.center());
            move(mine.topLeft());
        }
    };
    centre();
    show();
    // Again once shown: only then does the window know the size of its frame.
    centre();
    raise();
    activateWindow();
}

void CProgressDlg::SetRange(int minimum, int maximum) {
    m_bar->setRange(minimum, maximum);
}

void CProgressDlg::SetPos(int position) {
    m_bar->setValue(position);
}

int CProgressDlg::pos() const {
    return m_bar->value();
}

int CProgressDlg::maximum() const {
    return m_bar->maximum();
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
}
