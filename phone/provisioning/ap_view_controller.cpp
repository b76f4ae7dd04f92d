/*
 * Builds the three faces of the access-point screen in code and switches between them with
 * showFace. Every datagram goes through broadcast, which sends it to the all-ones broadcast
 * address on the screen's endpoint. A set-up probe arms tagAdress_ and the query gate; after that,
 * each discovery reply stores the module's MAC and may trigger one query. determine chains a
 * set-up probe, a 5 s wait and a 1 s wait before the read probe. configure sends the command under
 * kConfigureTag, and the send report, the failure report or the bound timer then leads into leave,
 * which pops the screen at most once.
 */
#include "phone/provisioning/ap_view_controller.h"

#include "common/log.h"
#include "phone/platform/alert.h"
#include "phone/platform/busy_overlay.h"
#include "phone/platform/image_view.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/table_view_cell.h"
#include "phone/platform/text_field.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"
#include "phone/provisioning/lossy_utf8.h"
#include "phone/provisioning/provisioning_layout.h"
#include "phone/provisioning/wifi_info_manager.h"
#include "phone/transport/screen_udp_listener.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kTag = "provisioning.ap_view_controller";
constexpr const char* kBroadcastAddress = "255.255.255.255";
// The endpoint's tags: only the configuration command's outcome is awaited.
constexpr long kDatagramTag = 0;
// Only this tag makes the send and failure reports call leave; the reports for kDatagramTag
// datagrams do nothing.
constexpr long kConfigureTag = 1;

using provisioning::layout::fromViewTop;

// The panels sit 10 points in from the sides, 70 points from the phone's view top.
constexpr int kPanelMargin = 10;
constexpr int kPanelTop = fromViewTop(70);
constexpr int kConfigurePanelHeight = 150;
constexpr int kInstructionPanelHeight = 260;
constexpr int kInstructionFontPoints = 17;
constexpr int kPanelButtonRadius = 12;
constexpr int kPanelButtonHeight = 40;
constexpr int kFieldHeight = 30;
// The list starts right under the bars.
constexpr int kListTop = fromViewTop(64);
// APCell: the module's picture and the prompt.
constexpr int kApRowHeight = 70;
constexpr QRect kApImageFrame{10, 5, 60, 60};
constexpr QRect kApLabelFrame{80, 25, 250, 20};

// The colour goes into the style sheet's background exactly as given, e.g. "#2e7d32" for 确定; the
// text is white and the height is fixed, while the width follows the panel's layout.
QPushButton* panelButton(const char* title, QWidget* parent, const QString& colour) {
    auto* button = new QPushButton(QString::fromUtf8(title), parent);
    button->setFixedHeight(kPanelButtonHeight);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; "
                                         "border-radius: %2px; font-size: 16px; }")
                              .arg(colour)
                              .arg(kPanelButtonRadius));
    return button;
}

// Only the height is fixed; the layout sets the width, and the tag passed in is handed to
// TextField unchanged.
TextField* panelField(int tag, const QString& placeholder, QWidget* parent) {
    auto* field = new TextField(tag, parent);
    field->setFixedHeight(kFieldHeight);
    field->setPlaceholderText(placeholder);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #c0c0c0; "
                                        "border-radius: 5px; padding: 0 4px; "
                                        "background: white; color: black; }"));
    return field;
}

} // namespace

APViewController::APViewController(QWidget* parent) : Screen(QString::fromUtf8("AP配置"), parent) {}

// Clears the endpoint's delegate before the udpSocket_ member is destroyed after this body.
APViewController::~APViewController() {
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
    }
}

void APViewController::viewDidLoad() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    // The list: one row that opens the configuration panel.
    tableView_ = new QWidget(this);
    apCell_ = new TableViewCell(QStringLiteral("APCell"), tableView_);
    apCell_->setFixedHeight(kApRowHeight);
    auto* image = new ImageView(apCell_);
    image->setGeometry(kApImageFrame);
    image->setImageNamed(QStringLiteral("123321.jpg"));
    // Taps pass through the picture and the label to the cell, so tapped fires anywhere on the
    // row.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new QLabel(QString::fromUtf8(kRowText), apCell_);
    label->setGeometry(kApLabelFrame);
    label->setStyleSheet(QStringLiteral("background: transparent; color: black;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* listLayout = new QVBoxLayout(tableView_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(apCell_);
    listLayout->addStretch(1);
    // A tap on the row swaps the list for the configuration panel.
    connect(apCell_, &TableViewCell::tapped, this, [this] { selectRow(); });
    // All three faces start hidden; viewDidAppear chooses the one to show.
    tableView_->hide();

    // The configuration panel.
    configureView_ = new QWidget(this);
    wifiNameTextField_ = panelField(0, QString::fromUtf8("WiFi名称"), configureView_);
    wifiPasswordTextField_ = panelField(1, QString::fromUtf8("WiFi密码"), configureView_);
    configureButton_ = panelButton("确定", configureView_, QStringLiteral("#2e7d32"));
    cancleConfigureButton_ = panelButton("取消", configureView_, QStringLiteral("#9e9e9e"));
    auto* configureLayout = new QVBoxLayout(configureView_);
    configureLayout->setContentsMargins(0, 0, 0, 0);
    configureLayout->addWidget(wifiNameTextField_);
    configureLayout->addWidget(wifiPasswordTextField_);
    auto* configureButtons = new QHBoxLayout;
    configureButtons->addWidget(cancleConfigureButton_);
    configureButtons->addWidget(configureButton_);
    configureLayout->addLayout(configureButtons);
    for (TextField* field : {wifiNameTextField_, wifiPasswordTextField_}) {
        // Return gives up the keyboard.
        connect(field, &QLineEdit::returnPressed, field, [field] { field->clearFocus(); });
    }
    connect(configureButton_, &QPushButton::clicked, this, [this] { configure(); });
    connect(cancleConfigureButton_, &QPushButton::clicked, this, [this] { cancleConfigure(); });
    configureView_->hide();

    // The instruction panel.
    alertView_ = new QWidget(this);
    textView_ = new QLabel(QString::fromUtf8(kInstructionText), alertView_);
    textView_->setWordWrap(true);
    textView_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    textView_->setStyleSheet(QStringLiteral("color: red; background: transparent; "
                                            "font-size: %1px;")
                                 .arg(kInstructionFontPoints));
    cancleButton_ = panelButton(" 取消", alertView_, QStringLiteral("#9e9e9e"));
    determineButton_ = panelButton(" 确定", alertView_, QStringLiteral("#1e88e5"));
    auto* alertLayout = new QVBoxLayout(alertView_);
    alertLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch factor 1 gives the text all the spare height, which keeps the two buttons at the
    // panel's bottom.
    alertLayout->addWidget(textView_, 1);
    auto* alertButtons = new QHBoxLayout;
    alertButtons->addWidget(cancleButton_);
    alertButtons->addWidget(determineButton_);
    alertLayout->addLayout(alertButtons);
    connect(determineButton_, &QPushButton::clicked, this, [this] { determine(); });
    connect(cancleButton_, &QPushButton::clicked, this, [this] { cancle(); });
    alertView_->hide();

    // A resize that arrived before this point found tableView_ null and placed nothing, so the
    // views are placed once here.
    placeViews();
}

void APViewController::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    placeViews();
}

void APViewController::placeViews() {
    // tableView_ is null until viewDidLoad has run; a resize before that is ignored.
    if (tableView_ == nullptr) {
        return;
    }
    // On a screen 320 wide, both panels are 300 wide at x 10 and share the same top; they differ
    // only in height, 150 and 260.
    const int panelWidth = width() - 2 * kPanelMargin;
    configureView_->setGeometry(kPanelMargin, kPanelTop, panelWidth, kConfigurePanelHeight);
    alertView_->setGeometry(kPanelMargin, kPanelTop, panelWidth, kInstructionPanelHeight);
    // The list fills the screen from kListTop to the bottom edge.
    tableView_->setGeometry(0, kListTop, width(), height() - kListTop);
}

void APViewController::viewWillAppear() {
    listenWhileVisible(udpSocket_, this, provisioning::kSoftApPhonePort, kTag);
}

// The network is read again on every appearance, so the face shown follows the network the phone
// is on at that moment.
void APViewController::viewDidAppear() {
    readSsid();
    if (ssid_ == provisioning::kModuleNetwork) {
        showFace(tableView_);
        setUpAP();
        // The second set-up probe; if the endpoint has been closed by the time it fires, broadcast
        // only logs.
        performAfterDelay(this, kSecondProbeSeconds, [this] { setUpAP(); });
    } else {
        showFace(alertView_);
    }
}

void APViewController::viewDidDisappear() {
    if (udpSocket_) {
        // The endpoint is closed but kept, so probes fired later by timers find it closed in
        // broadcast and send nothing.
        udpSocket_->close();
    }
}

void APViewController::readSsid() {
    ssid_ = WifiInfoManager::sharedInstance().ssidForConnectedNetwork();
    common::logLine(kTag, "ssid---->%s", ssid_.c_str());
}

// Shows exactly one of the three faces; any other widget, including null, hides all three.
void APViewController::showFace(QWidget* face) {
    for (QWidget* view : {alertView_, configureView_, tableView_}) {
        view->setVisible(view == face);
    }
}

void APViewController::back() {
    leave();
}

void APViewController::cancle() {
    leave();
}

// This checks kModuleSetUpNetwork, while viewDidAppear checks kModuleNetwork; on any other network
// only the alert is shown and nothing is sent.
void APViewController::determine() {
    readSsid();
    if (ssid_ != provisioning::kModuleSetUpNetwork) {
        showAlert({}, QString::fromUtf8(kWrongNetworkText), QString::fromUtf8(" 确定"));
        return;
    }
    setUpAP();
    // Stays until the user leaves: nothing tells the screen that the module is done. The
    // spinner stops taps only; the 确定 button keeps the focus, and a key on it would
    // start the probe and the read over again.
    BusyOverlay::showSpinner(this);
    setUserInteractionEnabled(false);
    // readAP adds another 1 s, so the read probe leaves about 6 s after 确定 is pressed.
    performAfterDelay(this, kReadApSeconds, [this] { readAP(); });
}

void APViewController::selectRow() {
    showFace(configureView_);
}

void APViewController::cancleConfigure() {
    showFace(tableView_);
}

void APViewController::configure() {
    // Both fields must be non-empty; text made only of spaces passes, and both texts go into the
    // command as typed.
    if (wifiNameTextField_->text().isEmpty() || wifiPasswordTextField_->text().isEmpty()) {
        showAlert({}, QString::fromUtf8(kMissingFieldsText), QString::fromUtf8("取消"));
        return;
    }
    configureXieYi();
    // Closing the endpoint drops what it has not sent yet: leave once the command is
    // out (or refused), and in any case after a short while.
    leaveBound_ = performAfterDelay(this, kConfigureSendBoundSeconds, [this] { leave(); });
}

void APViewController::leave() {
    // The send report, the failure report, the bound timer and both buttons can all reach here;
    // only the first call does anything.
    if (leaving_) {
        return;
    }
    leaving_ = true;
    // Keeps the bound timer from firing once a report has already led here.
    leaveBound_.cancel();
    NavigationStack* stack = navigationStack();
    // Pops only when this screen is on top, so a late call does not pop a screen pushed above it;
    // leaving_ stays set either way.
    if (stack != nullptr && stack->topScreen() == this) {
        stack->pop();
    }
}

void APViewController::broadcast(std::vector<std::uint8_t> datagram, std::uint16_t port, long tag) {
    // The endpoint is null before the first appearance and closed after leaving. The datagram is
    // then dropped with no send report, so a configure made in that state leaves only through the
    // bound timer.
    if (!udpSocket_ || udpSocket_->isClosed()) {
        common::logLine(kTag, "not sent: the screen's endpoint is closed");
        return;
    }
    // On before every send, so it is on when the datagram leaves.
    udpSocket_->enableBroadcast(true);
    // The tag comes back in the send or failure report, which is how configure learns that its
    // command is out.
    udpSocket_->sendData(std::move(datagram), kBroadcastAddress, port, -1, tag);
}

void APViewController::setUpAP() {
    // Replies that arrive before the first set-up probe are ignored; nothing shown here clears
    // this value once it is set.
    tagAdress_ = 1;
    queryGate_.probeSent();
    broadcast(provisioning::setUpProbeDatagram(), provisioning::kSoftApModulePort, kDatagramTag);
}

void APViewController::readAP() {
    // The read probe leaves a second later, when the module listens on 4002.
    performAfterDelay(this, kReadApPauseSeconds, [this] {
        // This runs through broadcast like every other probe, so it is dropped if the screen has
        // left during the pauses.
        broadcast(provisioning::readProbeDatagram(), provisioning::kSoftApReadPort, kDatagramTag);
    });
}

void APViewController::chaxunAP() {
    broadcast(provisioning::queryDatagram(), provisioning::kSoftApModulePort, kDatagramTag);
}

void APViewController::configureXieYi() {
    // toStdString gives the UTF-8 bytes of each text.
    const std::string name = wifiNameTextField_->text().toStdString();
    const std::string password = wifiPasswordTextField_->text().toStdString();
    std::vector<std::uint8_t> command = provisioning::configurationCommand(name, password);
    // The command may not be valid UTF-8, so lossyUtf8 turns each ill-formed byte into U+FFFD for
    // the log line.
    common::logLine(kTag, "配置命令：%s",
                    provisioning::lossyUtf8(command.data(), command.size()).c_str());
    broadcast(std::move(command), provisioning::kSoftApModulePort, kConfigureTag);
}

void APViewController::udpSocketDidReceiveData(UdpEndpoint&, const std::vector<std::uint8_t>& data,
                                               const std::vector<std::uint8_t>&) {
    common::logLine(kTag, "返回的数据：%s",
                    provisioning::lossyUtf8(data.data(), data.size()).c_str());
    // Empty for any datagram that is not a discovery reply.
    const auto mac = relay::discoveryReplyMac(data.data(), data.size());
    // Non-replies, and replies that arrive before any set-up probe, are only logged.
    if (!mac || tagAdress_ != 1) {
        return;
    }
    macAdress_ = *mac;
    common::logLine(kTag, "mac地址---->>>%s", macAdress_.c_str());
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Each reply overwrites the stored MAC, so the module that answered last is the one kept.
    defaults.setString(macAdress_, ControlDataObject::kModuleMacKey);
    defaults.synchronize();
    // A module that answers the query with another reply gets no second one.
    if (queryGate_.shouldQuery(macAdress_)) {
        chaxunAP();
    }
}

// Sends made with kDatagramTag are reported here and ignored.
void APViewController::udpSocketDidSendDataWithTag(UdpEndpoint&, long tag) {
    if (tag == kConfigureTag) {
        leave();
    }
}

void APViewController::udpSocketDidNotSendDataWithTag(UdpEndpoint&, long tag,
                                                      const UdpError& error) {
    // A refused command also ends the screen; the command is not sent again.
    if (tag == kConfigureTag) {
        common::logLine(kTag, "configuration command not sent: %s", error.description.c_str());
        leave();
    }
}
