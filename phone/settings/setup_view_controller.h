// The settings menu, the root of the 设置 tab: the server settings, the device id, the
// eight channels the pad shows (nickname, name and pulse mark), and the route switch
// between direct mode ("本地") and relay mode ("远程"). A row opens its screen by segue;
// the route row flips the route.
//
// The pad learns the route only from this menu: every time the route row is drawn the
// menu posts "buttonIsLocal" with `isLocal` (true = relay mode). The route is not stored,
// so each run starts in direct mode. "updateSetupView" redraws the menu.
#pragma once

#include "phone/platform/table_screen.h"

class QPushButton;

class SetupViewController final : public TableScreen {
    Q_OBJECT
public:
    static constexpr const char* kConfigServerSegue = "configServer";
    static constexpr const char* kConfigDeviceIDSegue = "configDeviceID";
    static constexpr const char* kConfigSwitchSegue = "configSwitch";
    static constexpr const char* kSetupCell = "setupViewCell";
    static constexpr const char* kSwitchCell = "switchDescriptViewCell";
    static constexpr const char* kRouteCell = "setupViewCell2";
    // Subviews of a channel row.
    static constexpr int kNickNameTag = 100;
    static constexpr int kNameTag = 101;
    static constexpr int kMarkTag = 102;

    static constexpr int kServerSection = 0;
    static constexpr int kDeviceIDSection = 1;
    static constexpr int kSwitchSection = 2;
    static constexpr int kRouteSection = 3;

    explicit SetupViewController(QWidget* parent = nullptr);
    ~SetupViewController() override;

    bool isLocal() const { return isLocal_; }
    QPushButton* localButton() const { return localButton_; }

protected:
    void viewDidLoad() override;
    int numberOfSectionsInTableView() override;
    int numberOfRowsInSection(int section) override;
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) override;
    void didSelectRowAtIndexPath(IndexPath indexPath) override;

private:
    TableViewCell* switchCell(int index);
    TableViewCell* routeCell();
    void updateView();

    bool isLocal_ = false;
    QPushButton* localButton_ = nullptr;
};
