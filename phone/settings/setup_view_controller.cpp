/*
 * Shows the main settings table in four sections: the server entry, the device-id entry, one row
 * per pad channel and a route row. Taps on the first two open their sub-screens through segues. A
 * channel tap sets showIndex first, so the channel screen knows which record to edit. A route tap
 * flips isLocal_ and reloads. Drawing the route row posts kButtonIsLocalNotification. The channel
 * screen's confirm posts the update notification, which reloads the table through updateView.
 */
#include "phone/settings/setup_view_controller.h"

#include "phone/platform/image_named.h"
#include "phone/platform/image_view.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/view_tag.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"
#include "phone/settings/config_device_id_view_controller.h"
#include "phone/settings/config_server_view_controller.h"
#include "phone/settings/config_switch_view_controller.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QThread>

namespace {

// For example, with eight pad channels the sections hold 1, 1, 8 and 1 rows.
constexpr int kSectionRows[] = {1, 1, static_cast<int>(relay::kPadChannelCount), 1};
constexpr int kSectionCount = static_cast<int>(std::size(kSectionRows));

// The route button and the pulse mark are 30 x 30, on the right of their rows.
constexpr QRect kLocalButtonFrame{250, 7, 30, 30};
// The nickname sits on the left, the channel name after it, and the pulse mark at the right edge.
constexpr QRect kNickNameFrame{15, 0, 150, 44};
constexpr QRect kNameFrame{170, 0, 90, 44};
constexpr QRect kMarkFrame{290, 7, 30, 30};
const QColor kGrey(0x80, 0x80, 0x80);

const char* const kPulseMark = "CellSelected.png";
const char* const kSwitchMark = "CellNotSelected.png";
const char* const kDirectImage = "bendi";
const char* const kRelayImage = "yuancheng";

// The labels let mouse events pass through, so a tap reaches the row under them.
QLabel* greyLabel(QWidget* parent, const QRect& frame, int tag) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    setViewTag(label, tag);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kGrey);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The channel row as the interface description lays it out.
TableViewCell* makeSwitchDescriptCell() {
    auto* cell = new TableViewCell(SetupViewController::kSwitchCell);
    greyLabel(cell, kNickNameFrame, SetupViewController::kNickNameTag);
    QLabel* name = greyLabel(cell, kNameFrame, SetupViewController::kNameTag);
    QFont small = name->font();
    // The channel name uses 0.85 of the label's font size; for example, 12 pt becomes 10.2 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    name->setFont(small);
    auto* mark = new ImageView(cell);
    mark->setGeometry(kMarkFrame);
    setViewTag(mark, SetupViewController::kMarkTag);
    return cell;
}

} // namespace

SetupViewController::SetupViewController(QWidget* parent)
    : TableScreen(QString::fromUtf8("设置"), parent) {
    registerCellPrototype(kSetupCell, [] { return new TableViewCell(kSetupCell); });
    registerCellPrototype(kSwitchCell, makeSwitchDescriptCell);
    registerCellPrototype(kRouteCell, [] { return new TableViewCell(kRouteCell); });
    // Each segue identifier maps to a factory that builds its sub-screen.
    addSegue(kConfigServerSegue, [] { return new ConfigServerViewController; });
    addSegue(kConfigDeviceIDSegue, [] { return new ConfigDeviceIDViewController; });
    addSegue(kConfigSwitchSegue, [] { return new ConfigSwitchViewController; });
}

SetupViewController::~SetupViewController() {
    // The observer callback captures this, so it must be removed before the screen goes away.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void SetupViewController::viewDidLoad() {
    setBackgroundImage(imageNamed("blankBackGround.png"));
    NotificationCenter::defaultCenter().addObserver(this, kUpdateSetupViewNotification,
                                                    [this](const Notification&) { updateView(); });
}

void SetupViewController::updateView() {
    // On the screen's own thread the reload runs at once. From any other thread, the caller blocks
    // until the reload has run on the screen's thread.
    if (QThread::currentThread() == thread()) {
        reloadData();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { reloadData(); }, Qt::BlockingQueuedConnection);
}

int SetupViewController::numberOfSectionsInTableView() {
    return kSectionCount;
}

int SetupViewController::numberOfRowsInSection(int section) {
    return section >= 0 && section < kSectionCount ? kSectionRows[section] : 0;
}

TableViewCell* SetupViewController::cellForRowAtIndexPath(IndexPath indexPath) {
    switch (indexPath.section) {
    case kServerSection:
    case kDeviceIDSection: {
        TableViewCell* cell = dequeueReusableCellWithIdentifier(kSetupCell);
        if (cell == nullptr) {
            cell = new TableViewCell(kSetupCell);
        }
        cell->textLabel()->setText(
            QString::fromUtf8(indexPath.section == kServerSection ? "设置服务端" : "设置设备id"));
        cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
        return cell;
    }
    case kSwitchSection:
        return switchCell(indexPath.row);
    default:
        return routeCell();
    }
}

TableViewCell* SetupViewController::switchCell(int index) {
    TableViewCell* cell = dequeueReusableCellWithIdentifier(kSwitchCell);
    if (cell == nullptr) {
        // A fallback cell has no tagged labels or mark, so each cast check below leaves it blank.
        cell = new TableViewCell(kSwitchCell);
    }
    const ControlDataObject* control = ControlDataObject::main();
    const ChannelRecord* record =
        control != nullptr ? control->getControlDataByIndex(index) : nullptr;
    if (record == nullptr) {
        return cell;
    }
    if (auto* nickName = qobject_cast<QLabel*>(viewWithTag(cell, kNickNameTag))) {
        nickName->setText(QString::fromUtf8(record->nickName));
    }
    if (auto* name = qobject_cast<QLabel*>(viewWithTag(cell, kNameTag))) {
        name->setText(QString::fromUtf8(record->name));
    }
    if (auto* mark = qobject_cast<ImageView*>(viewWithTag(cell, kMarkTag))) {
        // A beTrigger of 1 shows the pulse image; any other value shows the switch image.
        mark->setImageNamed(record->beTrigger == 1 ? kPulseMark : kSwitchMark);
    }
    return cell;
}

TableViewCell* SetupViewController::routeCell() {
    TableViewCell* cell = dequeueReusableCellWithIdentifier(kRouteCell);
    if (cell == nullptr) {
        cell = new TableViewCell(kRouteCell);
    }
    cell->textLabel()->setText(QString::fromUtf8(isLocal_ ? "远程" : "本地"));
    // A single button is created lazily and moved into whichever cell draws the route row. Its On
    // and Off icons show isLocal_ through its checked state.
    if (localButton_ == nullptr) {
        localButton_ = new QPushButton;
        localButton_->setObjectName("localButton");
        localButton_->setCheckable(true);
        localButton_->setFlat(true);
        localButton_->setIconSize(kLocalButtonFrame.size());
        QIcon icon;
        icon.addPixmap(imageNamed(kDirectImage), QIcon::Normal, QIcon::Off);
        icon.addPixmap(imageNamed(kRelayImage), QIcon::Normal, QIcon::On);
        localButton_->setIcon(icon);
        localButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
        // It shows the route; a tap anywhere on the row, the button included, flips it.
        localButton_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Reparenting hides a widget in Qt, so show is needed after moving the button into the cell.
    localButton_->setParent(cell);
    localButton_->setGeometry(kLocalButtonFrame);
    localButton_->setChecked(isLocal_);
    localButton_->show();
    // The pad follows the route from here on.
    NotificationCenter::defaultCenter().postNotificationName(kButtonIsLocalNotification, isLocal_);
    return cell;
}

void SetupViewController::didSelectRowAtIndexPath(IndexPath indexPath) {
    deselectRowAtIndexPath(indexPath, true);
    switch (indexPath.section) {
    case kServerSection:
        performSegueWithIdentifier(kConfigServerSegue);
        return;
    case kDeviceIDSection:
        performSegueWithIdentifier(kConfigDeviceIDSegue);
        return;
    case kSwitchSection:
        if (ControlDataObject* control = ControlDataObject::main()) {
            // showIndex must be set before the segue, because the channel screen reads it in
            // viewDidLoad.
            control->setShowIndex(indexPath.row);
        }
        performSegueWithIdentifier(kConfigSwitchSegue);
        return;
    default:
        // The reload redraws the route row, and that draw posts the new route to the pad.
        isLocal_ = !isLocal_;
        reloadData();
        return;
    }
}
