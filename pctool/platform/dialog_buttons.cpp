/*
 * Builds the 确定 / 取消 row as a layout with no parent, so the caller must add it to the dialog's
 * layout; the buttons themselves are children of the dialog.
 */
#include "pctool/platform/dialog_buttons.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk) {
    auto* ok = withId(new QPushButton(QString::fromUtf8("确定"), dialog), ids::kOk);
    auto* cancel = withId(new QPushButton(QString::fromUtf8("取消"), dialog), ids::kCancel);
    ok->setDefault(true);
    // With the dialog as context, the connection ends when the dialog is destroyed.
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}
