/*
 * Shows the shared LogicTable as rows and lets the user change it. Each handler changes the table
 * through its methods, then rebuilds every row with FillRows, so row i always matches slot i.
 * Adding and editing go through a modal CTimeLogicDlg, and its record is written only when that
 * dialog is accepted. OnDownloadLogic sets m_downloading and disables the four action buttons;
 * every handler then returns at once until the callback handed to m_download clears the flag and
 * accepts the list.
 */
#include "pctool/console/logic_list_dlg.h"

#include "pctool/console/logic_table.h"
#include "pctool/console/time_logic_dlg.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

struct Column {
    const char* title;
    int width; // pixels
};
// The last column is wide enough for the longest date and time and the action.
constexpr Column kColumns[] = {
    {"序号", 60}, {"逻辑类型", 80}, {"循环类型", 100}, {"输出继电器", 100}, {"动作模式", 460},
};
// Five columns, so five cells per row and five header items.
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
constexpr int kListMinHeight = 300;
// With a 13-pixel font height, a row is 19 pixels high.
constexpr int kRowPadding = 6;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Rows are selected whole, so the frame a style draws around the one current cell would
// look like a selection of its own (and on opening, like a selected first row that
// 编辑逻辑 then ignores).
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Clearing the focus flag before painting is what removes the current cell's frame.
        option->state &= ~QStyle::State_HasFocus;
    }
};

QPushButton* button(const char* text, int id) {
    return withId(new QPushButton(utf8(text)), id);
}

} // namespace

CLogicListDlg::CLogicListDlg(LogicTable& table, Download download, QWidget* parent)
    : QDialog(parent), m_table(table), m_download(std::move(download)) {
    withId(this, ids::kLogicListDialog);
    setWindowTitle(utf8(kCaption));
    setModal(true);

    m_list = withId(new QTableWidget(0, kColumnCount), ids::kLogicList);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setWordWrap(false);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->verticalHeader()->hide();
    // A report list's line height rather than a spreadsheet's.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + kRowPadding);
    QHeaderView* header = m_list->horizontalHeader();
    header->setSectionsMovable(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    // Every column holds a selected cell once a row is selected: no bold headers for that.
    header->setHighlightSections(false);
    // The widths add up to 60+80+100+100+460 = 800 pixels, plus the frame on both sides: 802 with
    // a 1-pixel frame.
    int listWidth = 2 * m_list->frameWidth();
    for (int c = 0; c < kColumnCount; ++c) {
        m_list->setHorizontalHeaderItem(c, new QTableWidgetItem(utf8(kColumns[c].title)));
        m_list->setColumnWidth(c, kColumns[c].width);
        listWidth += kColumns[c].width;
    }
    // Room for every column beside the scroll bar that 100 rows bring.
    m_list->setMinimumSize(listWidth + m_list->verticalScrollBar()->sizeHint().width(),
                           kListMinHeight);
    // The press before a double click has already selected the row, so OnEditLogic finds it
    // through the selection, and a double click during a download is refused like the button.
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] { OnEditLogic(); });

    // As the default button, 添加逻辑 is what Enter presses in this dialog.
    m_addButton = button("添加逻辑", ids::kOk);
    m_addButton->setDefault(true);
    m_downloadButton = button("下载逻辑", ids::kLogicDownload);
    m_deleteButton = button("删除逻辑", ids::kLogicDelete);
    m_editButton = button("编辑逻辑", ids::kLogicEdit);
    auto* cancelButton = button("取消", ids::kCancel);
    connect(m_addButton, &QPushButton::clicked, this, [this] { OnAddLogic(); });
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { OnDownloadLogic(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { OnDeleteLogic(); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { OnEditLogic(); });
    // 取消 stays enabled during a download, so the list can be closed before the transfer ends.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_editButton);
    buttons->addWidget(m_deleteButton);
    buttons->addStretch(1);
    buttons->addWidget(m_downloadButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    FillRows();
}

void CLogicListDlg::FillRows() {
    // Every row is dropped and rebuilt, which also clears the selection, so no stale row stays
    // selected after a delete.
    m_list->clearContents();
    m_list->setRowCount(0);
    // Row i is slot i, so the edit and delete handlers pass the selected row straight to the table
    // as a slot index.
    for (int i = 0; i < static_cast<int>(kLogicTableSize) && m_table.slot(i).inUse(); ++i) {
        m_list->insertRow(i);
        const auto texts = logicListColumns(i, m_table.slot(i));
        for (int c = 0; c < kColumnCount; ++c) {
            m_list->setItem(i, c, new QTableWidgetItem(QString::fromStdString(texts[c])));
        }
    }
}

int CLogicListDlg::SelectedRow() const {
    // Single selection of whole rows gives at most one entry; taking the lowest row still gives
    // one answer if there were more.
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return -1;
    }
    return std::min_element(
               rows.begin(), rows.end(),
               [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
        ->row();
}

void CLogicListDlg::OnAddLogic() {
    if (m_downloading) {
        return;
    }
    // The limit is checked before the editor opens, so LogicAdd's -1 for a full table is never
    // reached from here.
    if (m_table.LogicCount() >= static_cast<int>(kLogicTableSize)) {
        MessageBox(utf8(kRefuseFull), MessageBoxStyle::Standard, this);
        return;
    }
    CTimeLogicDlg dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        m_table.LogicAdd(dialog.record());
        FillRows();
    }
}

void CLogicListDlg::OnEditLogic() {
    const int row = SelectedRow();
    if (m_downloading || row < 0) {
        return;
    }
    // The row came from the list, so it names a used slot.
    CTimeLogicDlg dialog(m_table.slot(row), row, this);
    if (dialog.exec() == QDialog::Accepted) {
        m_table.LogicReplace(row, dialog.record());
        FillRows();
    }
}

void CLogicListDlg::OnDeleteLogic() {
    const int row = SelectedRow();
    if (m_downloading || row < 0) {
        return;
    }
    // Deleting repacks the table, so the rows below move up one, and the rebuild shows that.
    m_table.LogicDelete(row);
    FillRows();
}

void CLogicListDlg::OnDownloadLogic() {
    // With no download to call, the button does nothing and nothing is disabled.
    if (m_downloading || !m_download) {
        return;
    }
    m_downloading = true;
    // The buttons are never enabled again: the list closes when the transfer ends.
    for (QPushButton* b : {m_addButton, m_downloadButton, m_deleteButton, m_editButton}) {
        b->setEnabled(false);
    }
    // The list closes when the transfer has ended, whatever it returned; by then the user
    // may have closed it already.
    QPointer<CLogicListDlg> self(this);
    m_download([self] {
        // Once the flag is cleared, a second call of the callback does nothing.
        if (self && self->m_downloading) {
            self->m_downloading = false;
            self->accept();
        }
    });
}
