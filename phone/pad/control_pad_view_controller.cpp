/*
 * Builds the pad screen once in viewDidLoad. A scrolling row holds a two-column grid of channel
 * buttons, each with its nickname label below, plus all-on and all-off buttons. Every button goes
 * through ControlPadCommands, and send() writes the resulting PadSend to the TCP link or, through
 * the screen's UDP endpoint, to the relay server. The endpoint is made anew on the phone's port
 * each time the pad appears and is closed when it leaves, and a delayed discovery probe follows
 * each appearance. Button images come from the control state (updateTableView, on notification)
 * and from UDP status replies; buttonImages_ remembers the last image set on each button.
 */
#include "phone/pad/control_pad_view_controller.h"

#include "common/log.h"
#include "phone/pad/discovery_broadcast.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/platform/image_named.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/user_defaults.h"
#include "phone/transport/my_socket.h"
#include "phone/transport/sender_address.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr const char* kTag = "ControlPadViewController";

// The pad's grid, in points: a button is 102 x 37 with 35 points of room around it.
constexpr long kTabWidth = 102;
constexpr long kTabHeight = 37;
constexpr long kTabWidthFree = 35;
constexpr long kTabHeightFree = 35;
constexpr double kGridLeft = 40.5;
constexpr double kAllButtonsLeft = 20;
constexpr double kAllOffColumn = 1.3; // the all-off button sits 1.3 grid columns right
constexpr int kLabelShrink = 15;      // a label is this much lower than its button
constexpr int kCornerRadius = 12;
constexpr int kFontPoints = 12;
constexpr int kRowsOfButtons = 7;
constexpr int kRowsOfRoom = 8;
constexpr int kGridColumns = 2;

// The probe waits this long after the endpoint starts receiving, so that the replies
// it provokes find the endpoint listening.
constexpr double kSearchDelaySeconds = 1.0;
constexpr double kRefreshSeconds = 1.5;
constexpr double kNoTimeLimit = -1;
constexpr long kSendTag = 0;

const char* const kOpenImage = "openButton.png";
const char* const kCloseImage = "closeButton.png";
const char* const kTriggerImage = "trigger.png";

QString stateImage(const ChannelRecord& r) {
    // A pulse channel always shows the trigger image, whatever beRun holds; otherwise beRun 1
    // shows on and any other value shows off.
    if (r.beTrigger != 0) {
        return kTriggerImage;
    }
    return r.beRun == 1 ? kOpenImage : kCloseImage;
}

QPushButton* makeButton(QWidget* parent, const QRect& frame, int tag) {
    auto* b = new QPushButton(parent);
    b->setGeometry(frame);
    b->setProperty("tag", tag);
    b->setObjectName(QString("padButton%1").arg(tag));
    // The icon is sized to the whole frame, so the state image fills the button.
    b->setIconSize(frame.size());
    b->setStyleSheet(QString("QPushButton { background: #9e9e9e; border-radius: %1px; "
                             "font-size: %2pt; border: none; }"
                             "QPushButton:pressed { background: #757575; }")
                         .arg(kCornerRadius)
                         .arg(kFontPoints));
    return b;
}

QLabel* makeLabel(QWidget* parent, const QRect& frame, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(frame);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QString("font-size: %1pt;").arg(kFontPoints));
    // The label takes no mouse events; they pass through to the row beneath it.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

} // namespace

ControlPadViewController::ControlPadViewController(QWidget* parent)
    : Screen(QString::fromUtf8("控制"), parent), commands_(*ControlDataObject::init()) {}

ControlPadViewController::~ControlPadViewController() {
    // Observers are removed first, because their closures capture this. The endpoint's delegate is
    // cleared so that no callback reaches the screen while its members are torn down.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
    }
}

void ControlPadViewController::viewDidLoad() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, kButtonIsLocal, [this](const Notification& n) {
        // A notification object that is not a bool is ignored: any_cast on a pointer gives null
        // instead of throwing.
        if (const bool* relayMode = std::any_cast<bool>(&n.object)) {
            btnIsLocal(*relayMode);
        }
    });
    center.addObserver(this, kUpdateControlPadView, [this](const Notification&) { updateView(); });

    controlTabWidth = kTabWidth;
    controlTabHeight = kTabHeight;
    controlTabWidthFree = kTabWidthFree;
    controlTabHeightFree = kTabHeightFree;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _refreshHeaderView = new RefreshTableHeaderView(this);
    _refreshHeaderView->setDelegate(this);
    layout->addWidget(_refreshHeaderView);

    table_ = new QScrollArea(this);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* row = new QWidget;
    const int rowHeight =
        static_cast<int>(kRowsOfButtons * controlTabHeight + kRowsOfRoom * controlTabHeightFree);
    row->setMinimumHeight(rowHeight);
    row->setAutoFillBackground(true);
    QPalette palette = row->palette();
    palette.setBrush(QPalette::Window, QBrush(imageNamed("blankBackGround.png")));
    row->setPalette(palette);
    table_->setWidget(row);
    table_->setWidgetResizable(true);
    layout->addWidget(table_);
    new RefreshDragTracker(table_, _refreshHeaderView);

    // The grid is built once; later changes only swap images and label texts.
    for (int k = 0; k < static_cast<int>(relay::kPadChannelCount); ++k) {
        // For k = 3: i = 1, j = 1, x = lround(40.5 + 137) = 178 (half rounds away from zero), and
        // y = 2*35 + 37 = 107. Its label sits at y 144 and is 37 - 15 = 22 points high.
        const int i = k / kGridColumns;
        const int j = k % kGridColumns;
        const int x =
            static_cast<int>(std::lround(kGridLeft + j * (controlTabWidthFree + controlTabWidth)));
        const int y = static_cast<int>((i + 1) * controlTabHeightFree + i * controlTabHeight);
        const QRect frame(x, y, static_cast<int>(controlTabWidth),
                          static_cast<int>(controlTabHeight));
        QPushButton* b = makeButton(row, frame, k);
        connect(b, &QPushButton::clicked, this, [this, k] { switchButtonWasClicked(k); });
        switchButtonList[static_cast<std::size_t>(k)] = b;
        switchLableList[static_cast<std::size_t>(k)] = makeLabel(
            row, QRect(x, y + frame.height(), frame.width(), frame.height() - kLabelShrink), {});
    }
    // allY = 7*37 + 2*35 = 329, and the all-off x is lround(20 + 1.3*137) = lround(198.1) = 198.
    const int allY = static_cast<int>(kRowsOfButtons * controlTabHeight + 2 * controlTabHeightFree);
    const int allOffX = static_cast<int>(
        std::lround(kAllButtonsLeft + kAllOffColumn * (controlTabWidthFree + controlTabWidth)));
    struct AllButton {
        int x;
        int tag;
        const char* image;
        const char* label;
    };
    for (const AllButton& a :
         {AllButton{static_cast<int>(kAllButtonsLeft), ControlPadCommands::kAllOnTag, "allOn.png",
                    "开启所有"},
          AllButton{allOffX, ControlPadCommands::kAllOffTag, "allOff.png", "关闭所有"}}) {
        const QRect frame(a.x, allY, static_cast<int>(controlTabWidth),
                          static_cast<int>(controlTabHeight));
        QPushButton* b = makeButton(row, frame, a.tag);
        b->setIcon(QIcon(imageNamed(a.image)));
        const int tag = a.tag;
        connect(b, &QPushButton::clicked, this, [this, tag] { switchButtonWasClicked(tag); });
        makeLabel(row,
                  QRect(a.x, allY + frame.height(), frame.width(), frame.height() - kLabelShrink),
                  QString::fromUtf8(a.label));
    }
    // Fills images and labels from the control state right away, before any notification arrives.
    updateTableView();
}

void ControlPadViewController::viewWillAppear() {
    if (NavigationStack* stack = navigationStack()) {
        stack->setNavigationBarHidden(true);
    }
    // A fresh endpoint each time the pad comes on screen; the last one was closed when
    // it left.
    if (udpSocket_) {
        // The old endpoint's delegate is cleared before it is replaced, so it cannot call back
        // into the screen as it is destroyed.
        udpSocket_->setDelegate(nullptr);
    }
    udpSocket_ = UdpEndpoint::initWithDelegate(this, &DispatchQueue::mainQueue());
    udpSocket_->bindToPort(relay::kPhonePort);
    udpSocket_->beginReceiving();
    // The handle is kept so that viewDidDisappear can cancel the probe if the pad leaves within
    // that second.
    pendingSearch_ = performAfterDelay(this, kSearchDelaySeconds, [this] { search(); });
}

void ControlPadViewController::viewDidDisappear() {
    // Cancelled before closing, so a probe still pending cannot be sent on the endpoint being
    // closed.
    pendingSearch_.cancel();
    if (udpSocket_) {
        udpSocket_->close();
    }
}

void ControlPadViewController::btnIsLocal(bool relayMode) {
    commands_.isLocal = relayMode;
}

void ControlPadViewController::switchButtonWasClicked(int tag) {
    // The MAC default is read at every tap, so a change made in settings applies to the next tap.
    send(commands_.switchButtonWasClicked(
        tag, UserDefaults::standardUserDefaults().stringForKey(kMacKey)));
}

void ControlPadViewController::send(const PadSend& s) {
    switch (s.route) {
    case PadSend::Route::None:
        return;
    case PadSend::Route::Tcp:
        // Without a link, a TCP frame is dropped without a log line.
        if (mySocket* link = mySocket::main()) {
            link->writeByte(s.bytes.data(), static_cast<long>(s.bytes.size()));
        }
        return;
    case PadSend::Route::Relay: {
        if (!udpSocket_) {
            common::logLine(kTag, "no UDP endpoint: relay frame not sent");
            return;
        }
        // Resolved at each send, so AMPRYX_RELAY_SERVER is read again every time.
        const ControlPadCommands::RelayServer server = ControlPadCommands::relayServer();
        udpSocket_->sendData(s.bytes, server.host, server.port, kNoTimeLimit, kSendTag);
        return;
    }
    }
}

void ControlPadViewController::search() {
    if (udpSocket_) {
        broadcastDiscoveryProbe(*udpSocket_);
    }
}

void ControlPadViewController::updateView() {
    // On the GUI thread a blocking queued call would deadlock, so the update runs directly there;
    // from any other thread, the caller waits until the table has been updated.
    if (QThread::currentThread() == thread()) {
        updateTableView();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { updateTableView(); }, Qt::BlockingQueuedConnection);
}

void ControlPadViewController::updateTableView() {
    const ControlDataObject* control = ControlDataObject::main();
    if (control == nullptr) {
        return;
    }
    for (std::size_t k = 0; k < relay::kChannelCount; ++k) {
        const ChannelRecord* r = control->getControlDataByIndex(static_cast<long>(k));
        if (switchButtonList[k] == nullptr) {
            continue; // records 8 to 15 have no button
        }
        setButtonImage(static_cast<int>(k), stateImage(*r));
        switchLableList[k]->setText(QString::fromUtf8(r->nickName));
    }
}

void ControlPadViewController::setButtonImage(int index, const QString& name) {
    QPushButton* b = switchButton(index);
    if (b == nullptr) {
        return;
    }
    buttonImages_[static_cast<std::size_t>(index)] = name;
    b->setIcon(QIcon(imageNamed(name.toStdString())));
}

void ControlPadViewController::udpSocketDidReceiveData(UdpEndpoint&,
                                                       const std::vector<std::uint8_t>& data,
                                                       const std::vector<std::uint8_t>& address) {
    common::logLine(kTag, "macIP--->>%s", senderAddressText(address).c_str());
    // Discovery replies are only logged; their MAC is not stored anywhere.
    if (const auto mac = relay::discoveryReplyMac(data.data(), data.size())) {
        common::logLine(kTag, "接收的%s", mac->c_str());
        return;
    }
    const auto shown = commands_.applyUdpStatusReply(data);
    if (!shown) {
        return;
    }
    for (std::size_t k = 0; k < shown->size(); ++k) {
        // An empty entry (a pulse channel) gets the trigger image; otherwise on or off picks the
        // image, matching what stateImage gives for the control state.
        const QString image = !(*shown)[k]
                                  ? QString(kTriggerImage)
                                  : (*(*shown)[k] ? QString(kOpenImage) : QString(kCloseImage));
        if ((*shown)[k]) {
            // After the loop, imageOnStr holds the image of the last non-pulse channel in the
            // reply.
            imageOnStr = image;
        }
        // setButtonImage does nothing for indices without a button, so entries past the pad's
        // buttons change nothing.
        setButtonImage(static_cast<int>(k), image);
    }
}

void ControlPadViewController::refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) {
    // Stays true for the 1.5 seconds until doneLoadingTableViewData runs, and the header reads it
    // through refreshTableHeaderDataSourceIsLoading.
    _reloading = true;
    pendingRefresh_ =
        performAfterDelay(this, kRefreshSeconds, [this] { doneLoadingTableViewData(); });
}

bool ControlPadViewController::refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) {
    return _reloading;
}

QDateTime
ControlPadViewController::refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) {
    // Always the current time, so the header never shows an older update time.
    return QDateTime::currentDateTime();
}

void ControlPadViewController::doneLoadingTableViewData() {
    // The probe goes out by UDP first, then the read-state request over TCP, and only after that
    // is the header told the load has finished.
    search();
    send(commands_.readStatesRequest());
    _reloading = false;
    _refreshHeaderView->refreshScrollViewDataSourceDidFinishedLoading();
}

QPushButton* ControlPadViewController::switchButton(int index) const {
    // An out-of-range index gives null instead of reading past the array; setButtonImage tests for
    // it.
    return index >= 0 && static_cast<std::size_t>(index) < switchButtonList.size()
               ? switchButtonList[static_cast<std::size_t>(index)]
               : nullptr;
}

QLabel* ControlPadViewController::switchLabel(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < switchLableList.size()
               ? switchLableList[static_cast<std::size_t>(index)]
               : nullptr;
}

QString ControlPadViewController::imageOfButton(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < buttonImages_.size()
               ? buttonImages_[static_cast<std::size_t>(index)]
               : QString();
}
