/*
 * Edits the device id the command frames carry, using one numeric field and a confirm row.
 * viewDidLoad copies the control state's id into deviceID_ as decimal text, field edits replace
 * that string, and the confirm row converts it with intValue, writes it to the control state,
 * saves the login info and pops. A swipe pops without writing anything.
 */
#include "phone/settings/config_device_id_view_controller.h"

#include "phone/platform/image_named.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/string_int_value.h"
#include "phone/platform/swipe_gesture_recognizer.h"
#include "phone/protocol/control_data_object.h"
#include "phone/settings/settings_cells.h"
#include "phone/store/sqlite_operation.h"

namespace {
// Section 0 holds the id field and section 1 the confirm row; no other section has rows.
constexpr int kFieldSection = 0;
constexpr int kConfirmSection = 1;
constexpr int kSectionCount = 2;
// The id field is narrower than the shared default frame and starts further left, after the
// caption.
constexpr QRect kDeviceIDFrame{72, 12, 180, 31};
} // namespace

ConfigDeviceIDViewController::ConfigDeviceIDViewController(QWidget* parent)
    : TableScreen(QString::fromUtf8("设置设备id"), parent) {}

void ConfigDeviceIDViewController::viewDidLoad() {
    setBackgroundImage(imageNamed("blankBackGround.png"));
    // Without a control state, deviceID_ stays empty and the field opens blank.
    if (const ControlDataObject* control = ControlDataObject::main()) {
        deviceID_ = std::to_string(control->deviceID());
    }
    // Swiping back pops without touching the control state or the store, so unconfirmed edits are
    // dropped.
    new SwipeGestureRecognizer(this, [this] {
        if (NavigationStack* stack = navigationStack()) {
            stack->pop();
        }
    });
}

int ConfigDeviceIDViewController::numberOfSectionsInTableView() {
    return kSectionCount;
}

int ConfigDeviceIDViewController::numberOfRowsInSection(int section) {
    return section == kFieldSection || section == kConfirmSection ? 1 : 0;
}

TableViewCell* ConfigDeviceIDViewController::cellForRowAtIndexPath(IndexPath indexPath) {
    if (indexPath.section == kConfirmSection) {
        return settings::confirmCell(*this);
    }
    // Grey text on a number pad; each edit goes to updateTextfieldValue through the shared field
    // row.
    settings::FieldRow row{"设备ID:", kDeviceIDTag, QString::fromStdString(deviceID_),
                           TextField::KeyboardType::NumberPad, kDeviceIDFrame};
    row.grey = true;
    return settings::fieldCell(*this, row,
                               [this](TextField* field) { updateTextfieldValue(field); });
}

void ConfigDeviceIDViewController::updateTextfieldValue(TextField* field) {
    const std::string value = field->text().toStdString();
    // An emptied field keeps the last value it held.
    if (!value.empty() && field->tag() == kDeviceIDTag) {
        deviceID_ = value;
    }
}

// Taps on the field row do nothing here; only the confirm row stores.
void ConfigDeviceIDViewController::didSelectRowAtIndexPath(IndexPath indexPath) {
    if (indexPath.section != kConfirmSection) {
        return;
    }
    deselectRowAtIndexPath(indexPath, true);
    if (ControlDataObject* control = ControlDataObject::main()) {
        // The held text goes through intValue, and the login info is saved only after the control
        // state has the new id.
        control->setDeviceID(intValue(deviceID_));
    }
    if (sqliteOperation* store = sqliteOperation::main()) {
        store->saveSystemLoginInfo();
    }
    if (NavigationStack* stack = navigationStack()) {
        stack->pop();
    }
}
