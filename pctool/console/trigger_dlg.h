// The trigger dialog "触发设置" (resource 112) of one output: level mode (a click switches
// the relay) or pulse mode (a click asks the board for a pulse of a level and a period).
// Modal, opened by the panel's 设置 button with the output's setting as stored. It never
// touches the file: 确定 checks the period and hands the three results to the panel,
// which stores them and says whether the dialog may close.
#pragma once

#include "pctool/registry/channel_settings.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CTriggerDlg : public QDialog {
public:
    static constexpr const char* kCaption = "触发设置";
    static constexpr const char* kRefusePeriodZero = "选择点动周期为0!";
    static constexpr const char* kRefusePeriodRange = "选择点动周期范围1~255秒之间!";
    // Room for any period the board takes, and a few characters to spare for a sign or
    // a slip of the finger the check then names.
    static constexpr int kPeriodMaxChars = 5;

    // Called on 确定 with the results (pulse flag, period, level); true lets it close.
    using Accept = std::function<bool(int press, int period, int level)>;

    // `deviceIndex`: the board's 1-based position; `channel`: n of DO n (1..16).
    CTriggerDlg(int deviceIndex, int channel, const TriggerSetting& stored, Accept accept,
                QWidget* parent = nullptr);

    const int m_deviceIndex;
    const int m_channel;
    // The period as typed when 确定 was last pressed.
    std::string m_periodText;
    // The results of the last accepted 确定.
    int m_press = 0;
    int m_period = 0;
    int m_level = 0;

    // 确定 as the user presses it.
    void OnOK();

private:
    void OnPulseBoxClicked(bool ticked);
    void OnLevelBoxClicked(bool ticked);
    void EnablePulseFields(bool enable);

    Accept m_accept;
    QCheckBox* m_pulseBox;
    QCheckBox* m_levelBox;
    QComboBox* m_levelList;
    QLineEdit* m_periodEdit;
};
