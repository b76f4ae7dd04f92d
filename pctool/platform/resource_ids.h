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
inline constexpr int kMainFrame = 128; // menu, toolbar and program icon
inline constexpr int kTreeIconDevice = 130;
inline constexpr int kTreeIconRootFilled = 131;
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
