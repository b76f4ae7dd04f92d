// The time-logic dialog "时间逻辑设定" (resource 105): one timer rule of the board, opened
// modally by the logic list to make a new rule or to change one. The user picks the
// output, the time of day, close or open, and whether it repeats every day; 确定 builds
// the 64-byte record and hands it back through record(). It never touches the table: the
// list stores what it gets.
//
// The rule's date is not edited here. A new rule carries the date the dialog opened on;
// an edited one keeps its own year, month and day bytes exactly as the board gave them,
// even when they name no calendar date (day 0, 2013-02-30, year 0), so that looking at a
// rule and pressing 确定 never rewrites its date.
#pragma once

#include "pctool/modbus/logic_record.h"

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QTimeEdit;

class CTimeLogicDlg : public QDialog {
public:
    static constexpr const char* kCaption = "时间逻辑设定";
    static constexpr const char* kRefuseNoAction = "请选择继电器是闭合还是弹开!";
    static constexpr const char* kRefuseNoChannel = "请选择继电器通道!";

    // Items of the action list: index 0 closes the output, index 1 opens it.
    static constexpr int kActionClose = 0;
    static constexpr int kActionOpen = 1;

    // A new rule: output 1, close, once, at the time of opening.
    explicit CTimeLogicDlg(QWidget* parent = nullptr);
    // Changing the rule `record` shown in row `row` of the list.
    CTimeLogicDlg(const LogicRecord& record, int row, QWidget* parent = nullptr);

    // The rule 确定 built; all zero until then.
    const LogicRecord& record() const { return m_record; }

    // 0 = new rule, 1 = changing the rule of row m_row.
    const int m_bEdit;
    const int m_row;

    // 确定 as the user presses it.
    void OnOK();

private:
    void BuildControls();

    LogicRecord m_record{};
    // The date the rule is stored with, raw.
    std::uint16_t m_year = 0;
    std::uint8_t m_month = 0;
    std::uint8_t m_day = 0;

    QComboBox* m_channelList;
    QTimeEdit* m_time;
    QComboBox* m_actionList;
    QCheckBox* m_repeatBox;
};
