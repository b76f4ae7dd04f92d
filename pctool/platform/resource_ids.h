// The numbers by which the PC tool's windows, controls and commands are known: the same
// numbers the Windows tool's resources use, so a control found by id here is the control
// the user's documentation and older files speak of. Widgets carry them as objectName
// (controls) or action data (commands); control_id.h finds them again. No Qt.
#pragma once

namespace ids {

// Resources.
inline constexpr int kAboutBox = 100;    // the about dialog
inline constexpr int kConsoleForm = 101; // the right-hand panel
inline constexpr int kLeftView = 102;    // the form holding the device tree
inline constexpr int kDeviceDialog = 104;
inline constexpr int kTimeLogicDialog = 105;   // 时间逻辑设定
inline constexpr int kProgressDialog = 106;    // 正在处理..., the timer-record transfers
inline constexpr int kChannelNameDialog = 107; // 通道命名
inline constexpr int kLogicListDialog = 108;   // 逻辑列表
inline constexpr int kTriggerDialog = 112;     // 触发设置
inline constexpr int kSetTimeDialog = 110;     // 设定时间
inline constexpr int kMainFrame = 128;         // menu, toolbar and program icon
inline constexpr int kTreeIconDevice = 130;
inline constexpr int kTreeIconRootFilled = 131;
inline constexpr int kRelayOpenImage = 132;   // indicator of an open output
inline constexpr int kRelayClosedImage = 133; // indicator of a closed output
inline constexpr int kRelayCursor = 134;      // the pointer over an indicator
inline constexpr int kTreePopup = 135;

// Controls.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kDeviceTree = 1000;
inline constexpr int kDeviceName = 1002;
inline constexpr int kDeviceAddress = 1003;
inline constexpr int kDevicePort = 1004;
inline constexpr int kRadioWifi = 1005;
inline constexpr int kRadio485 = 1006;
inline constexpr int kRadioSerial = 1007;
inline constexpr int kDeviceComAddr = 1009;
inline constexpr int kAddressLabel = 1011;

// Controls of the channel naming dialog (107).
inline constexpr int kChannelNameEdit = 1002;

// Controls of the trigger dialog (112).
inline constexpr int kTriggerLevelList = 1014;  // 点动电平: 低电平0, 高电平1
inline constexpr int kTriggerPulseBox = 1015;   // 采用点动方式
inline constexpr int kTriggerLevelBox = 1078;   // 采用电平方式
inline constexpr int kTriggerPeriodEdit = 1079; // 点动周期, seconds

// Controls of the set-time dialog (110).
inline constexpr int kSetTimeDate = 1013; // 日期, short date
inline constexpr int kSetTimeTime = 1014; // 时间, with seconds

// Controls of the time-logic dialog (105).
inline constexpr int kTimeLogicTime = 1013;        // time of day, with seconds
inline constexpr int kTimeLogicAction = 1014;      // 闭合继电器, 弹开继电器
inline constexpr int kTimeLogicRepeatBox = 1015;   // 循环有效
inline constexpr int kTimeLogicChannelList = 1047; // 继电器1..继电器16

// Controls of the logic list (108); 添加逻辑 is its kOk, 取消 its kCancel.
inline constexpr int kLogicDelete = 1040;
inline constexpr int kLogicDownload = 1041;
inline constexpr int kLogicEdit = 1042;
inline constexpr int kLogicList = 1045;

// Controls of the progress window (106).
inline constexpr int kProgressBar = 1042;

// Controls of the console panel (form 101).
inline constexpr int kBoardNameLine = 1001;
inline constexpr int kBoardAddressLine = 1002;
inline constexpr int kBoardLinkLine = 1003;
inline constexpr int kStatusLine = 1076;
inline constexpr int kReadLogic = 1040;
inline constexpr int kClearLogic = 1041;
inline constexpr int kSetTime = 1074;
inline constexpr int kReadInfo = 1075;
inline constexpr int kAllRelaysClosed = 1072;
inline constexpr int kAllRelaysOpen = 1073;

// The controls of one output's row on the console. The numbers are irregular (the form
// grew by hand), so this table is the only place that knows which belongs to which.
struct ChannelControls {
    int nameLabel;
    int indicator;
    int nameButton;     // 通道名
    int settingsButton; // 设置
};

inline constexpr int kChannelCount = 16;
// Row k is output DO(k+1), k the channel index the board's transactions use.
inline constexpr ChannelControls kChannelControls[kChannelCount] = {
    {1007, 1009, 1043, 1077}, {1008, 1010, 1057, 1078}, {1011, 1012, 1058, 1079},
    {1013, 1014, 1059, 1080}, {1015, 1016, 1060, 1081}, {1017, 1018, 1061, 1082},
    {1019, 1020, 1062, 1083}, {1021, 1022, 1063, 1084}, {1023, 1024, 1064, 1085},
    {1025, 1026, 1065, 1086}, {1027, 1028, 1066, 1087}, {1029, 1030, 1067, 1088},
    {1031, 1032, 1068, 1089}, {1033, 1034, 1069, 1090}, {1035, 1036, 1070, 1091},
    {1037, 1038, 1071, 1092},
};

// The channel index (0..15) of an indicator's control id; -1 for any other id.
constexpr int ChannelOfIndicator(int controlId) {
    for (int k = 0; k < kChannelCount; ++k) {
        if (kChannelControls[k].indicator == controlId) {
            return k;
        }
    }
    return -1;
}

// Commands of the menu, the toolbar and the tree's popup.
inline constexpr int kToolAddDevice = 32772;
inline constexpr int kPopupEditDevice = 32775;
inline constexpr int kPopupConnect = 32776;
inline constexpr int kPopupDisconnect = 32777;
inline constexpr int kToolEditDevice = 32778;
inline constexpr int kToolDisconnect = 32779;
inline constexpr int kMenuAddDevice = 32780;
inline constexpr int kMenuExit = 32781;
inline constexpr int kPopupDeleteDevice = 32782;
inline constexpr int kMenuAutoLink = 32783;
inline constexpr int kToolConnect = 32784;
inline constexpr int kAppAbout = 57664;
inline constexpr int kViewToolBar = 59392;
inline constexpr int kViewStatusBar = 59393;

} // namespace ids
