// The set-time dialog "设定时间" (resource 110), opened modally by the panel's 设置时间: a
// date picker and a time picker, both showing the local date and time when it opens. 确定
// takes the two apart into the board's clock block (calendar date from the first, time of
// day from the second, local time as the board keeps it); 取消 leaves nothing to send. It
// never touches the board: the panel hands the block on.
#pragma once

#include "pctool/modbus/board_operations.h"

#include <QDialog>

class QDateEdit;
class QDateTime;
class QTimeEdit;

class CSetTimeDlg : public QDialog {
public:
    explicit CSetTimeDlg(QWidget* parent = nullptr);

    // Both pickers to `when` (tests: a fixed time instead of now).
    void SetDateTime(const QDateTime& when);

    // What 确定 stored; the time of opening until then.
    const ClockBlock& block() const { return m_block; }

    void accept() override;

private:
    QDateEdit* m_date;
    QTimeEdit* m_time;
    ClockBlock m_block{};
};
