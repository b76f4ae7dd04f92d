#include "phone/provisioning/add_new_view_controller.h"

#include "common/log.h"
#include "phone/platform/alert.h"
#include "phone/platform/busy_overlay.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/platform/image_named.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/progress_rings.h"
#include "phone/platform/text_field.h"
#include "phone/platform/user_defaults.h"
#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"
#include "phone/provisioning/one_key_transmitter.h"
#include "phone/provisioning/provisioning_block.h"
#include "phone/provisioning/provisioning_layout.h"
#include "phone/provisioning/wifi_info_manager.h"
#include "phone/transport/screen_udp_listener.h"
#include "phone/transport/sender_address.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr const char* kTag = "provisioning.add_new_view_controller";

using provisioning::layout::fromViewTop;

// The content area starts under the bars, 70 points from the phone's view top.
constexpr int kContentTop = fromViewTop(70);
constexpr QRect kSsidFrame{34, kContentTop + 20, 252, 30};
constexpr QRect kPasswordFrame{34, kContentTop + 65, 252, 30};
constexpr QRect kButtonFrame{32, kContentTop + 120, 256, 42};
constexpr int kButtonFontPoints = 15;
constexpr int kButtonMinFontPoints = 9;
constexpr int kButtonPadding = 12;
// The counter sits in the rings' middle: 40 x 20, left edge 10 points left of centre.
constexpr int kRingCentreY = fromViewTop(380);
constexpr QSize kLabelSize{40, 20};
constexpr int kLabelLeftOfCentre = 10;
constexpr ProgressRings::Geometry kRings{kRingCentreY, 90, 30};

double countdownStepSeconds = 1.0;

// The app's one transmitter: a child of the application, so that quitting stops and
// joins its thread while the main queue can still drop what the thread posts.
class TransmitterKeeper : public QObject {
public:
    explicit TransmitterKeeper(QObject* app) : QObject(app) {}
    ~TransmitterKeeper() override { transmitter.stop(); }
    provisioning::OneKeyTransmitter transmitter;
};

} // namespace

// One attempt as the transmitter's handlers know it. `screen` is read and cleared on
// the GUI thread only; the handlers merely carry the pointer to this struct across.
struct AddNewViewController::Attempt {
    QPointer<AddNewViewController> screen;
};

namespace {
// The attempt the transmitter runs now; GUI thread only.
std::weak_ptr<void> runningAttempt;
} // namespace

AddNewViewController::AddNewViewController(QWidget* parent)
    : Screen(QString::fromUtf8("新增设备"), parent) {}

AddNewViewController::~AddNewViewController() {
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
    }
    // The attempt goes on without the screen; its answer then only stores the MAC.
    if (attempt_) {
        attempt_->screen.clear();
    }
}

provisioning::OneKeyTransmitter& AddNewViewController::sharedTransmitter() {
    static QPointer<TransmitterKeeper> keeper;
    if (keeper.isNull()) {
        keeper = new TransmitterKeeper(QCoreApplication::instance());
    }
    return keeper->transmitter;
}

void AddNewViewController::setCountdownStepSecondsForTest(double seconds) {
    countdownStepSeconds = seconds;
}

void AddNewViewController::viewDidLoad() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    const QString fieldStyle =
        QStringLiteral("QLineEdit { border: 1px solid #c0c0c0; border-radius: 5px; padding: 0 4px; "
                       "background: white; color: black; }");
    textSSID_ = new TextField(0, this);
    textSSID_->setGeometry(kSsidFrame);
    textSSID_->setStyleSheet(fieldStyle);
    // Only for display: the network is the one the phone is on.
    textSSID_->setInputViewEmpty(true);
    textSSID_->setText(
        QString::fromStdString(WifiInfoManager::sharedInstance().ssidForConnectedNetwork()));
    textPSW_ = new TextField(1, this);
    textPSW_->setGeometry(kPasswordFrame);
    textPSW_->setStyleSheet(fieldStyle);

    btnConnect_ = new QPushButton(QString::fromUtf8(kStartTitle), this);
    btnConnect_->setGeometry(kButtonFrame);
    setButtonTitle(kStartTitle);
    connect(btnConnect_, &QPushButton::clicked, this, [this] { connectDevice(); });

    timelabel_ = new QLabel(this);
    timelabel_->hide(); // shown once an attempt starts
    timelabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
}

void AddNewViewController::setButtonTitle(const char* title) {
    const QString text = QString::fromUtf8(title);
    // The long "please wait" title would be cut off at 15 points: it shrinks to fit the
    // button, as the phone's button labels shrink to fit their width.
    QFont font = btnConnect_->font();
    font.setBold(true);
    int points = kButtonFontPoints;
    for (; points > kButtonMinFontPoints; --points) {
        font.setPixelSize(points);
        if (QFontMetrics(font).horizontalAdvance(text) <= kButtonFrame.width() - kButtonPadding) {
            break;
        }
    }
    btnConnect_->setStyleSheet(QStringLiteral("QPushButton { border-image: url(:/images/%1); "
                                              "color: white; font-weight: bold; "
                                              "font-size: %2px; }")
                                   .arg(QStringLiteral("add_bg_hover.png"))
                                   .arg(points));
    btnConnect_->setText(text);
}

void AddNewViewController::viewWillAppear() {
    listenWhileVisible(udpSocket_, this, relay::kPhonePort, kTag);
}

void AddNewViewController::viewDidDisappear() {
    if (udpSocket_) {
        udpSocket_->close();
    }
    // The countdown goes on behind another tab, so the screen is not stuck without it
    // when the user comes back; leaving the screen destroys it, and the countdown with it.
}

void AddNewViewController::connectDevice() {
    if (attempt_ && timeOutStep_.isPending()) {
        return; // one attempt at a time
    }
    // Read here, on the GUI thread; the transmitter gets copies.
    const std::string ssid = WifiInfoManager::sharedInstance().ssidForConnectedNetwork();
    const std::string password = textPSW_->text().toStdString();
    const std::string refusal =
        provisioning::provisioningRefusal(ssid, provisioning::trimmedPassword(password));
    if (!refusal.empty()) {
        common::logLine(kTag, "not sent: %s", refusal.c_str());
        showAlert({}, QString::fromStdString(refusal), QString::fromUtf8("确定"));
        return;
    }

    BusyOverlay::removeFrom(this);
    setButtonTitle(kRunningTitle);
    setUserInteractionEnabled(false);

    if (attempt_) {
        attempt_->screen.clear();
    }
    attempt_ = std::make_shared<Attempt>();
    attempt_->screen = this;
    runningAttempt = attempt_;
    provisioning::OneKeySettings settings;
    settings.ssid = ssid;
    settings.password = password;
    settings.phoneAddress = WifiInfoManager::sharedInstance().getIPAddress();
    std::string why;
    const std::shared_ptr<Attempt> attempt = attempt_;
    // Ends and joins any attempt before this one first.
    const bool started = sharedTransmitter().start(
        std::move(settings),
        [attempt](const std::string& mac) {
            // On the transmitter's thread: only hand over.
            DispatchQueue::mainQueue().async([attempt, mac] { acknowledged(attempt, mac); });
        },
        {}, &why);
    if (!started) {
        // No address on the Wi-Fi: nothing can be sent, and the countdown ends in the
        // time-out, which is what the user is told.
        common::logLine(kTag, "nothing sent: %s", why.c_str());
    }

    timeOutStep_ = performAfterDelay(this, countdownStepSeconds, [this] { timeOut(); });
    timelabel_->setGeometry(width() / 2 - kLabelLeftOfCentre, kRingCentreY, kLabelSize.width(),
                            kLabelSize.height());
    timelabel_->setText(QString::number(0));
    timelabel_->show();
    timelabel_->raise();
    timeout_ = 0;

    if (rings_ != nullptr) {
        delete rings_;
    }
    rings_ = new ProgressRings(this, kRings, kRingDurationMs);
    rings_->stackUnder(timelabel_);
}

void AddNewViewController::timeOut() {
    if (timeout_ < kLastCountedSecond) {
        ++timeout_;
        timelabel_->setText(QStringLiteral("%1 s").arg(timeout_));
        timeOutStep_ = performAfterDelay(this, countdownStepSeconds, [this] { timeOut(); });
        return;
    }
    endAttempt();
    timeOutStep_.cancel();
    setButtonTitle(kDoneTitle);
    BusyOverlay::showText(this, QString::fromUtf8(kTimedOutText), kTimedOutTextSeconds);
    setUserInteractionEnabled(true);
    timelabel_->hide();
}

void AddNewViewController::endAttempt() {
    // Only this screen's own attempt: the time-out must not stop a newer one. Asked, not
    // awaited: the GUI thread does not wait on the socket; the next start joins it.
    if (attempt_ && runningAttempt.lock() == attempt_) {
        sharedTransmitter().requestStop();
    }
}

void AddNewViewController::acknowledged(const std::shared_ptr<Attempt>& attempt,
                                        const std::string& mac) {
    AddNewViewController* screen = attempt->screen.data();
    if (screen != nullptr) {
        screen->timeOutStep_.cancel();
        BusyOverlay::removeFrom(screen);
    }
    if (const auto bytes = relay::macFromText(mac)) {
        common::logLine(kTag, "%d%d%d%d%d%d", (*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3],
                        (*bytes)[4], (*bytes)[5]);
    }
    common::logLine(kTag, "mac地址：%s", mac.c_str());
    // Stored even when the user has left: the module did join the network.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(mac, ControlDataObject::kModuleMacKey);
    defaults.synchronize();
    if (screen == nullptr) {
        common::logLine(kTag, "acknowledged after the screen was left");
        return;
    }
    screen->showSucceeded(mac);
}

void AddNewViewController::showSucceeded(const std::string& mac) {
    macAdress_ = mac;
    const QPointer<AddNewViewController> self(this);
    showAlert({}, QString::fromUtf8(kSucceededText),
              {{QStringLiteral("ok"), [self] {
                    // Leaves this screen only: never one that came on top meanwhile.
                    if (self.isNull()) {
                        return;
                    }
                    NavigationStack* stack = self->navigationStack();
                    if (stack != nullptr && stack->topScreen() == self.data()) {
                        stack->pop();
                    }
                }}});
    setButtonTitle(kDoneTitle);
    delete rings_;
    // The view stays without interaction; "ok" leaves the screen.
}

void AddNewViewController::udpSocketDidReceiveData(UdpEndpoint&,
                                                   const std::vector<std::uint8_t>& data,
                                                   const std::vector<std::uint8_t>& address) {
    const auto mac = relay::discoveryReplyMac(data.data(), data.size());
    if (!mac) {
        return;
    }
    common::logLine(kTag, "接收的%s", mac->c_str());
    // Only the module this screen set up; a reply before its acknowledgement is not ours.
    if (!macAdress_ || macAdress_->empty() || *macAdress_ != *mac) {
        return;
    }
    const std::string ip = senderAddressText(address);
    common::logLine(kTag, "macIP--->>%s", ip.c_str());
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(ip, ControlDataObject::kModuleAddressKey);
    defaults.synchronize();
}
