// The channel settings screen, for the channel the menu's row named (the control state's
// showIndex): its nickname, its pulse keep time and whether it is a pulse channel. "确定"
// writes the record into the control state, saves the channels and redraws the menu and
// the pad; with an empty name or keep time it does nothing. Leaving any other way keeps
// nothing.
//
// What "确定" writes: the nickname cut to whole characters within the record's field,
// the keep time as typed (clamped to the range of int), or the time the channel had when
// the text's value is 0, and the run state the control state holds at that moment, so a
// status reply that came while the screen was open is not undone.
#pragma once

#include "phone/platform/table_screen.h"
#include "phone/platform/text_field.h"

#include <cstdint>
#include <string>

class ConfigSwitchViewController final : public TableScreen {
    Q_OBJECT
public:
    static constexpr int kNameTag = 300;
    static constexpr int kTimeTag = 301;
    static constexpr int kTriggerTag = 302;
    static constexpr const char* kTriggerCell = "switchTriggerCell";

    explicit ConfigSwitchViewController(QWidget* parent = nullptr);

    void updateTextfieldValue(TextField* field);

    const std::string& switchName() const { return switch_name; }
    const std::string& switchTimes() const { return switch_times; }
    std::int64_t switchTrigger() const { return switchTrigger_; }

protected:
    void viewDidLoad() override;
    int numberOfSectionsInTableView() override;
    int numberOfRowsInSection(int section) override;
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) override;
    void didSelectRowAtIndexPath(IndexPath indexPath) override;

private:
    void confirm(IndexPath indexPath);

    // The record being edited, by its place in the control state (taken at load).
    long dataIndex_ = 0;
    std::string switch_name;
    std::string switch_times;
    std::int64_t switchTrigger_ = 0;
};
