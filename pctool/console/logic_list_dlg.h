// The logic list "逻辑列表" (resource 108): the board's timer rules as the table holds
// them, one row per used slot, opened modally by the panel's 读设备逻辑 after the upload.
// 添加逻辑, 编辑逻辑 (or a double click) and 删除逻辑 change the table at once; only
// 下载逻辑 takes it to the board, through the download the panel hands in, and closes the
// list with OK once that has ended. 取消 closes it; the table keeps the changes.
#pragma once

#include <QDialog>

#include <functional>

class LogicTable;
class QPushButton;
class QTableWidget;

class CLogicListDlg : public QDialog {
public:
    static constexpr const char* kCaption = "逻辑列表";
    static constexpr const char* kRefuseFull = "已经到最大逻辑条数!";

    // Starts the transfer of the table to the board and returns at once; `ended` is
    // called on the GUI thread once it has ended, however it went. The list may be gone
    // by then: a late `ended` does nothing.
    using Download = std::function<void(std::function<void()> ended)>;

    CLogicListDlg(LogicTable& table, Download download, QWidget* parent = nullptr);

    // The buttons as the user presses them.
    void OnAddLogic();
    void OnEditLogic();
    void OnDeleteLogic();
    void OnDownloadLogic();

private:
    // Rows 1.. from the used slots, stopping at the first free one.
    void FillRows();
    // The first selected row, -1 for none.
    int SelectedRow() const;

    LogicTable& m_table;
    Download m_download;
    // True from 下载逻辑 until its end: the table stays as it is being sent.
    bool m_downloading = false;
    QTableWidget* m_list;
    QPushButton* m_addButton;
    QPushButton* m_downloadButton;
    QPushButton* m_deleteButton;
    QPushButton* m_editButton;
};
