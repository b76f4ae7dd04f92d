// The device id screen: the id the command frames carry. "确定" puts it in the control
// state and saves it; the next frame carries it (its low 8 bits), with no reconnect.
// Leaving any other way keeps nothing.
#pragma once

#include "phone/platform/table_screen.h"
#include "phone/platform/text_field.h"

#include <string>

class ConfigDeviceIDViewController final : public TableScreen {
    Q_OBJECT
public:
    static constexpr int kDeviceIDTag = 300;

    explicit ConfigDeviceIDViewController(QWidget* parent = nullptr);

    void updateTextfieldValue(TextField* field);
    const std::string& deviceID() const { return deviceID_; }

protected:
    void viewDidLoad() override;
    int numberOfSectionsInTableView() override;
    int numberOfRowsInSection(int section) override;
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) override;
    void didSelectRowAtIndexPath(IndexPath indexPath) override;

private:
    std::string deviceID_;
};
