// The device dialog "设备信息" (resource 104): one modeless, topmost window that the main
// frame creates on the first add or edit and shows again for every later one; 确定 and
// 取消 only hide it. It never touches the file: 确定 hands the typed fields to the frame,
// which checks and writes them and says whether the dialog may close.
#pragma once

#include "pctool/registry/device_list.h"
#include "pctool/registry/device_validation.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CDeviceDlg : public QDialog {
public:
    static constexpr const char* kLabelInitial = "网络地址:";
    static constexpr const char* kLabelAdd = "地址:";
    static constexpr const char* kLabelIp = "IP地址:";
    static constexpr const char* kLabelSerial = "串口号:";
    static constexpr const char* kFastTimingText = "快速通讯";
    static constexpr const char* kFastTimingTip = "收到完整回复即结束等待（固定等待时间为上限）";
    // The box is ours, not the Windows tool's, so it has no resource id: this name finds it.
    static constexpr const char* kFastTimingName = "fastTiming";

    // Called on 确定 with the typed fields; true lets the dialog close.
    using Accept = std::function<bool(const DeviceFields& fields)>;

    CDeviceDlg(QWidget* owner, Accept accept);

    // The fields the frame sets before it shows the dialog for an edit.
    std::string m_name;
    std::string m_address;
    std::string m_comAddr;
    int m_ComMode = 0;
    bool m_fastTiming = false;
    DeviceDialogMode m_mode = DeviceDialogMode::Add;
    // The board being edited: its 1-based position and the name it had there when the
    // edit began, 0 once that board has been deleted.
    int m_position = 0;
    std::string m_editedName;

    // Labels, radio buttons and texts for the current mode, after each show.
    void Refresh();

    // 确定 as the user presses it.
    void OnOK();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnModeClicked(int comMode);
    // The serial ports as choices of the address box for the serial modes, none for Wi-Fi;
    // whatever is typed stays.
    void OfferAddresses(int comMode);
    int CheckedComMode() const;

    Accept m_accept;
    QLineEdit* m_nameEdit;
    QComboBox* m_addressBox;
    QLineEdit* m_comAddrEdit;
    QCheckBox* m_fastTimingBox;
    QLabel* m_addressLabel;
    QRadioButton* m_radios[3];
    bool m_centred = false;
};
