// The root of the 添加设备 tab: the chooser between the two ways of putting a new module
// on the Wi-Fi. Three one-row sections: the product's name as a caption, "软AP配置"
// (set-up through the module's own access point) and "一键配置" (one-key set-up). Each
// selection pushes a new screen, so every visit starts afresh. GUI thread only.
#pragma once

#include "phone/platform/table_screen.h"

class IntroductionViewController final : public TableScreen {
    Q_OBJECT
public:
    static constexpr const char* kCellIdentifier = "Cell";
    static constexpr const char* kCaption = "Ampryx";
    static constexpr const char* kSoftApRow = "软AP配置";
    static constexpr const char* kOneKeyRow = "一键配置";
    enum Section { kCaptionSection, kSoftApSection, kOneKeySection, kSectionCount };

    explicit IntroductionViewController(QWidget* parent = nullptr);

protected:
    void viewDidLoad() override;
    int numberOfSectionsInTableView() override { return kSectionCount; }
    int numberOfRowsInSection(int section) override;
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) override;
    void didSelectRowAtIndexPath(IndexPath indexPath) override;
};
