/*
 * Edits the module's host, port and MAC as three optional strings, and runs discovery on a UDP
 * endpoint of its own. viewDidLoad creates the endpoint with this screen as its delegate on the
 * main queue and fills the strings from the user defaults and the control state. viewDidAppear
 * listens on the phone port and viewDidDisappear closes the endpoint. A discovery reply counts
 * only if its MAC equals the stored MAC; its sender then becomes the host, which is stored at
 * once. Confirm writes all three values, saves them, reconnects TCP and pops.
 */
#include "phone/settings/config_server_view_controller.h"

#include "common/log.h"
#include "phone/pad/discovery_broadcast.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/platform/image_named.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/string_int_value.h"
#include "phone/platform/swipe_gesture_recognizer.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"
#include "phone/settings/settings_cells.h"
#include "phone/store/sqlite_operation.h"
#include "phone/transport/my_socket.h"
#include "phone/transport/screen_udp_listener.h"
#include "phone/transport/sender_address.h"

#include <QPushButton>

namespace {

constexpr const char* kTag = "ConfigServerViewController";
constexpr int kAddressSection = 0;
constexpr int kMacSection = 1;
constexpr int kConfirmSection = 2;
// Row counts by section: host and port, then the MAC, then the confirm row.
constexpr int kSectionRows[] = {2, 1, 1};
constexpr int kSectionCount = static_cast<int>(std::size(kSectionRows));
constexpr int kSearchFontPoints = 16;

// A value the screen never had shows as an empty field.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

// Writes what the screen holds; a value it never had takes the key away again.
void storeDefault(const std::optional<std::string>& value, const char* key) {
    // Each write is synchronized at once, so a stored host survives even if the screen is left by
    // swiping.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (value) {
        defaults.setString(*value, key);
    } else {
        defaults.removeObjectForKey(key);
    }
    defaults.synchronize();
}

} // namespace

ConfigServerViewController::ConfigServerViewController(QWidget* parent)
    : TableScreen(QString::fromUtf8("设置服务端"), parent) {}

ConfigServerViewController::~ConfigServerViewController() {
    // The delegate is detached before the endpoint is destroyed along with the other members.
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
    }
}

void ConfigServerViewController::viewDidLoad() {
    setBackgroundImage(imageNamed("blankBackGround.png"));
    // Replies reach udpSocketDidReceiveData on the main queue.
    udpSocket_ = UdpEndpoint::initWithDelegate(this, &DispatchQueue::mainQueue());

    auto* search = new QPushButton(QString::fromUtf8(kSearchTitle));
    search->setFlat(true);
    // The window's points are pixels: 16 of them, as on the phone, in the window's font.
    search->setStyleSheet(QString("QPushButton { color: black; border: none; background: "
                                  "transparent; font-size: %1px; }")
                              .arg(kSearchFontPoints));
    // On touch-up, as the phone's button acts.
    connect(search, &QPushButton::clicked, this, [this] { searchIP(); });
    setRightBarButton(search);

    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The host and MAC come from the user defaults. The port is taken only when the control state
    // has one; otherwise it stays absent and its field is blank.
    serverIp_ = defaults.stringForKey(ControlDataObject::kModuleAddressKey);
    if (const ControlDataObject* control = ControlDataObject::main();
        control != nullptr && control->hasServerPort()) {
        serverPort_ = control->serverPort();
    }
    serverMac_ = defaults.stringForKey(ControlDataObject::kModuleMacKey);

    new SwipeGestureRecognizer(this, [this] {
        if (NavigationStack* stack = navigationStack()) {
            stack->pop();
        }
    });
}

void ConfigServerViewController::viewDidAppear() {
    // Binds the phone's relay port only while this screen is visible.
    listenWhileVisible(udpSocket_, this, relay::kPhonePort, kTag);
}

void ConfigServerViewController::viewDidDisappear() {
    if (udpSocket_) {
        udpSocket_->close();
    }
}

int ConfigServerViewController::numberOfSectionsInTableView() {
    return kSectionCount;
}

int ConfigServerViewController::numberOfRowsInSection(int section) {
    // Sections outside 0 to 2 get no rows.
    return section >= 0 && section < kSectionCount ? kSectionRows[section] : 0;
}

TableViewCell* ConfigServerViewController::cellForRowAtIndexPath(IndexPath indexPath) {
    const auto onEdit = [this](TextField* field) { updateTextfieldValue(field); };
    using Keyboard = TextField::KeyboardType;
    switch (indexPath.section) {
    case kAddressSection: {
        // In the address section, row 0 is the host and row 1 the port; both use the URL keyboard.
        const bool host = indexPath.row == 0;
        TableViewCell* cell =
            settings::fieldCell(*this,
                                {host ? "Host :" : "Port:", host ? kHostTag : kPortTag,
                                 text(host ? serverIp_ : serverPort_), Keyboard::Url},
                                onEdit);
        if (host) {
            // The host field is kept so a discovery reply can write into it directly.
            textFieldIP_ = cell->findChild<TextField*>();
        }
        return cell;
    }
    case kMacSection: {
        settings::FieldRow row{"Mac:", kMacTag, text(serverMac_)};
        row.grey = true;
        // The MAC row is grey and gets an empty input view, so it is shown but not typed.
        row.inputViewEmpty = true;
        TableViewCell* cell = settings::fieldCell(*this, row, onEdit);
        tfMAC_ = cell->findChild<TextField*>();
        return cell;
    }
    default:
        // Only the confirm section reaches this case.
        return settings::confirmCell(*this);
    }
}

void ConfigServerViewController::updateTextfieldValue(TextField* field) {
    const std::string value = field->text().toStdString();
    // An emptied field keeps the last value it held.
    if (value.empty()) {
        return;
    }
    // Tags other than the three field tags are ignored.
    switch (field->tag()) {
    case kHostTag:
        serverIp_ = value;
        return;
    case kPortTag:
        serverPort_ = value;
        return;
    case kMacTag:
        serverMac_ = value;
        return;
    default:
        return;
    }
}

void ConfigServerViewController::searchIP() {
    // Exactly the pad's discovery, on this screen's endpoint.
    if (udpSocket_) {
        // With no endpoint, no probe is sent.
        broadcastDiscoveryProbe(*udpSocket_);
    }
}

void ConfigServerViewController::udpSocketDidReceiveData(UdpEndpoint&,
                                                         const std::vector<std::uint8_t>& data,
                                                         const std::vector<std::uint8_t>& address) {
    // Data that is not a discovery reply yields no MAC and is dropped.
    const auto mac = relay::discoveryReplyMac(data.data(), data.size());
    if (!mac) {
        return;
    }
    common::logLine(kTag, "接收的%s", mac->c_str());
    // Only the module this phone was set up with; any other on the network is not ours.
    if (!serverMac_ || serverMac_->empty() || *serverMac_ != *mac) {
        return;
    }
    // The sender's address bytes, as text, become the host.
    serverIp_ = senderAddressText(address);
    common::logLine(kTag, "macIP--->>%s", serverIp_->c_str());
    // The field is set directly. The reload that follows redraws it with the same text, so the
    // shared cell leaves it unchanged.
    if (textFieldIP_ != nullptr) {
        textFieldIP_->setText(QString::fromStdString(*serverIp_));
    }
    // Only the host is stored here; the port and MAC wait for confirm.
    storeDefault(serverIp_, ControlDataObject::kModuleAddressKey);
    reloadData();
}

void ConfigServerViewController::didSelectRowAtIndexPath(IndexPath indexPath) {
    if (indexPath.section == kConfirmSection) {
        confirm(indexPath);
    }
}

// Order: MAC to the defaults, host to the control state and the defaults, port to the control
// state, then save, reconnect and pop. Without a control state the defaults are still written, but
// the port is not set and no reconnect happens. An absent value removes its defaults key.
void ConfigServerViewController::confirm(IndexPath indexPath) {
    deselectRowAtIndexPath(indexPath, true);
    storeDefault(serverMac_, ControlDataObject::kModuleMacKey);
    ControlDataObject* control = ControlDataObject::main();
    if (control != nullptr) {
        control->setServerIp(serverIp_);
    }
    storeDefault(serverIp_, ControlDataObject::kModuleAddressKey);
    if (control != nullptr) {
        control->setServerPort(serverPort_);
    }
    if (sqliteOperation* store = sqliteOperation::main()) {
        store->saveSystemLoginInfo();
    }
    if (mySocket* link = mySocket::main(); link != nullptr && control != nullptr) {
        // The port is read back from the control state and converted with intValue. For example,
        // "8080" connects to port 8080.
        link->connectHostByTcp(serverIp_, intValue(control->serverPort()));
    }
    if (NavigationStack* stack = navigationStack()) {
        stack->pop();
    }
}
