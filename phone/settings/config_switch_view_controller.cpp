/*
 * Edits one channel record: its nickname, its keep time and its pulse flag. viewDidLoad takes the
 * index from the control state's showIndex and copies the record's values into the screen's
 * strings and flag. Field edits and trigger-row taps change only those copies. Confirm builds a
 * new record from them, writes it back at the same index, saves the switch data, and posts
 * notifications so the settings menu and the pad redraw.
 */
#include "phone/settings/config_switch_view_controller.h"

#include "phone/platform/image_named.h"
#include "phone/platform/image_view.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/string_int_value.h"
#include "phone/platform/swipe_gesture_recognizer.h"
#include "phone/platform/view_tag.h"
#include "phone/protocol/control_data_object.h"
#include "phone/settings/settings_cells.h"
#include "phone/store/sqlite_operation.h"

#include <QLabel>
#include <QMetaObject>

#include <cstring>

namespace {

constexpr int kFieldsSection = 0;
constexpr int kConfirmSection = 1;
constexpr int kNameRow = 0;
constexpr int kTimeRow = 1;
constexpr int kTriggerRow = 2;
// Section 0 holds the name, time and trigger rows; section 1 holds the confirm row.
constexpr int kSectionRows[] = {3, 1};
constexpr int kSectionCount = static_cast<int>(std::size(kSectionRows));
constexpr QRect kTriggerMarkFrame{250, 7, 30, 30};

// The trigger mark shows the pulse image when beTrigger is 1, and the switch image for any other
// value.
const char* const kPulseMark = "CellSelected.png";
const char* const kSwitchMark = "CellNotSelected.png";

} // namespace

ConfigSwitchViewController::ConfigSwitchViewController(QWidget* parent)
    : TableScreen(QString(), parent) {
    // A dequeued trigger cell comes with a mark view tagged kTriggerTag. A cell built by the
    // fallback in cellForRowAtIndexPath has none, so the cast check there leaves it unmarked.
    registerCellPrototype(kTriggerCell, [] {
        auto* cell = new TableViewCell(kTriggerCell);
        auto* mark = new ImageView(cell);
        mark->setGeometry(kTriggerMarkFrame);
        setViewTag(mark, kTriggerTag);
        return cell;
    });
}

void ConfigSwitchViewController::viewDidLoad() {
    setBackgroundImage(imageNamed("blankBackGround.png"));
    if (const ControlDataObject* control = ControlDataObject::main()) {
        // The index is taken once, at load. The settings menu sets showIndex just before opening
        // this screen.
        dataIndex_ = static_cast<long>(control->showIndex());
        // With no record at that index, the title and fields stay empty, and confirm will only
        // deselect.
        if (const ChannelRecord* dataCb = control->getControlDataByIndex(dataIndex_)) {
            setTitle(QString::fromUtf8(dataCb->name));
            switchTrigger_ = dataCb->beTrigger;
            switch_name = dataCb->nickName;
            // The keep time is held as decimal text so it can be edited; confirm turns it back
            // into a number.
            switch_times = std::to_string(dataCb->time);
        }
    }
    new SwipeGestureRecognizer(this, [this] {
        if (NavigationStack* stack = navigationStack()) {
            stack->pop();
        }
    });
}

int ConfigSwitchViewController::numberOfSectionsInTableView() {
    return kSectionCount;
}

int ConfigSwitchViewController::numberOfRowsInSection(int section) {
    return section >= 0 && section < kSectionCount ? kSectionRows[section] : 0;
}

TableViewCell* ConfigSwitchViewController::cellForRowAtIndexPath(IndexPath indexPath) {
    const auto onEdit = [this](TextField* field) { updateTextfieldValue(field); };
    if (indexPath.section == kConfirmSection) {
        return settings::confirmCell(*this);
    }
    // Rows other than name and time, which means the trigger row, get the mark cell.
    switch (indexPath.row) {
    case kNameRow:
        return settings::fieldCell(*this,
                                   {"名称  :", kNameTag, QString::fromStdString(switch_name),
                                    TextField::KeyboardType::Url},
                                   onEdit);
    case kTimeRow:
        return settings::fieldCell(*this,
                                   {"延时(s):", kTimeTag, QString::fromStdString(switch_times),
                                    TextField::KeyboardType::NumbersAndPunctuation},
                                   onEdit);
    default: {
        TableViewCell* cell = dequeueReusableCellWithIdentifier(kTriggerCell);
        if (cell == nullptr) {
            cell = new TableViewCell(kTriggerCell);
        }
        cell->textLabel()->setText(QString::fromUtf8("点动脉冲触发:"));
        if (auto* mark = qobject_cast<ImageView*>(viewWithTag(cell, kTriggerTag))) {
            mark->setImageNamed(switchTrigger_ == 1 ? kPulseMark : kSwitchMark);
        }
        return cell;
    }
    }
}

void ConfigSwitchViewController::updateTextfieldValue(TextField* field) {
    const std::string value = field->text().toStdString();
    // An emptied field keeps the last value it held.
    if (value.empty()) {
        return;
    }
    if (field->tag() == kNameTag) {
        switch_name = value;
    } else if (field->tag() == kTimeTag) {
        switch_times = value;
    }
}

void ConfigSwitchViewController::didSelectRowAtIndexPath(IndexPath indexPath) {
    if (indexPath.section == kConfirmSection) {
        confirm(indexPath);
        return;
    }
    if (indexPath.row == kTriggerRow) {
        // Flips between 0 and 1; any starting value other than 1 becomes 1.
        switchTrigger_ = switchTrigger_ == 1 ? 0 : 1;
        // Queued, not at once: the tap that flipped it is still being handled.
        QMetaObject::invokeMethod(
            this, [this] { reloadData(); }, Qt::QueuedConnection);
    }
}

void ConfigSwitchViewController::confirm(IndexPath indexPath) {
    ControlDataObject* control = ControlDataObject::main();
    const ChannelRecord* dataCb =
        control != nullptr ? control->getControlDataByIndex(dataIndex_) : nullptr;
    // An empty name or time, or a record that can no longer be found, leaves everything unchanged.
    if (switch_times.empty() || switch_name.empty() || dataCb == nullptr) {
        deselectRowAtIndexPath(indexPath, true);
        return;
    }
    // The record starts zeroed, so fields that are not set below are 0 in what gets written.
    ChannelRecord record{};
    // The channel's own name is copied whole, byte for byte.
    std::memcpy(record.name, dataCb->name, sizeof record.name);
    ChannelRecord::setText(record.nickName, switch_name);
    // For example, "5" stores 5, while "0" keeps the old time: a channel at 3 stays at 3.
    const int time = intValue(switch_times);
    // A keep time of 0 would make a pulse that never lasts: the channel keeps its own.
    record.time = time == 0 ? dataCb->time : time;
    record.beTrigger = static_cast<std::int32_t>(switchTrigger_);
    // The state the pad shows now, which may have changed since the screen opened.
    record.beRun = dataCb->beRun;
    // The new record replaces the old one in the control state before the switch data is saved.
    control->setControlDataByIndex(dataIndex_, record);
    if (sqliteOperation* store = sqliteOperation::main()) {
        store->saveSwitchData();
    }
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The settings menu observes this notification and reloads its channel rows.
    center.postNotificationName(kUpdateSetupViewNotification);
    center.postNotificationName(kUpdateControlPadViewNotification);
    if (NavigationStack* stack = navigationStack()) {
        stack->pop();
    }
    // The row is deselected after the pop has been requested.
    deselectRowAtIndexPath(indexPath, true);
}
