/*
 * Builds the about box as one row holding the icon, the name and an OK button. The button is the
 * default and accepts the dialog, and the fixed-size constraint holds the window at the row's
 * natural size.
 */
#include "pctool/shell/about_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/platform/zelkor_images.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    withId(this, ids::kAboutBox);
    setWindowTitle(QString::fromUtf8("关于 Zelkor"));

    auto* icon = new QLabel;
    icon->setPixmap(ZelkorIcon(ids::kMainFrame).pixmap(48, 48));
    auto* name = new QLabel(QString::fromUtf8("Zelkor 1.0 版"));
    auto* ok = withId(new QPushButton(QString::fromUtf8("确定")), ids::kOk);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(icon);
    // A stretch of 1 gives the name all the spare width, which keeps the icon and the top-aligned
    // button at their own sizes.
    row->addWidget(name, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
