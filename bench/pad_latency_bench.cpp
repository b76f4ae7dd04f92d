// ampryx-pad-bench: how quickly the control pad turns a click into a frame at the
// module, and a module's status reply into a redrawn button, on loopback. A fake module
// runs on its own thread with blocking sockets, so its time stamps are not delayed by
// the GUI thread it measures. Targets: the median of each <= 5 ms.
#include "phone/pad/control_pad_view_controller.h"
#include "phone/platform/notification_center.h"
#include "phone/platform/phone_window.h"
#include "phone/protocol/control_data_object.h"
#include "phone/transport/my_socket.h"

#include "common/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 200;
constexpr double kTargetMs = 5.0;
constexpr std::size_t kFrameLength = 7;
constexpr int kWaitMs = 2000;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The module side: accepts the app's link, stamps each frame as it arrives, and sends
// status replies when asked, stamping them as they leave.
class FakeModule {
public:
    FakeModule() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            std::perror("fake module");
            std::exit(1);
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeModule() {
        stop_ = true;
        if (peer_ >= 0) {
            ::shutdown(peer_, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        if (peer_ >= 0) {
            ::close(peer_);
        }
    }
    int port() const { return port_; }
    // When the last frame arrived.
    std::atomic<Clock::rep> lastFrameAt{0};
    std::atomic<int> frames{0};

    // Sends a status reply now; returns when it left.
    Clock::time_point reply(std::uint8_t mask) {
        const std::uint8_t bytes[] = {0x01, 0x50, 0xCE, mask, 0x00};
        const auto at = Clock::now();
        if (::send(peer_, bytes, sizeof bytes, MSG_NOSIGNAL) != sizeof bytes) {
            std::perror("fake module send");
        }
        return at;
    }

private:
    void run() {
        peer_ = ::accept(listener_, nullptr, nullptr);
        if (peer_ < 0) {
            return;
        }
        int one = 1;
        setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::uint8_t frame[kFrameLength];
        while (!stop_) {
            const ssize_t got = ::recv(peer_, frame, sizeof frame, MSG_WAITALL);
            if (got != static_cast<ssize_t>(sizeof frame)) {
                return;
            }
            lastFrameAt = Clock::now().time_since_epoch().count();
            ++frames;
        }
    }

    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("AMPRYX_CONFIG_DIR", config.path().toUtf8());
    common::setLogSink([](const std::string&, const std::string&) {});
    QApplication app(argc, argv);

    FakeModule module;
    ControlDataObject::init();
    mySocket::init()->connectHostByTcp(std::string("127.0.0.1"), module.port());
    if (!QTest::qWaitFor([] { return mySocket::main()->beConnect() == 1; }, kWaitMs)) {
        std::fprintf(stderr, "the link did not open\n");
        return 1;
    }
    PhoneWindow window;
    auto* pad = new ControlPadViewController;
    window.addTab(pad, "pad");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }

    // Click -> frame at the module.
    std::vector<double> clickToFrame;
    QPushButton* button = pad->switchButton(2);
    for (int i = 0; i < kRounds; ++i) {
        const int before = module.frames;
        const auto start = Clock::now();
        QTest::mouseClick(button, Qt::LeftButton);
        while (module.frames == before) {
            std::this_thread::yield(); // a measurement loop, not part of the program
        }
        clickToFrame.push_back(
            ms(Clock::duration(module.lastFrameAt.load()) - start.time_since_epoch()));
        QCoreApplication::processEvents(); // take the module's reply, if any
    }

    // Status reply -> redrawn button: stamped after the pad's own redraw observer ran.
    // A plain event loop waits for it: QTest's waits sleep between their looks.
    std::vector<double> replyToRedraw;
    Clock::time_point redrawnAt;
    QEventLoop loop;
    int token = 0;
    NotificationCenter::defaultCenter().addObserver(&token, mySocket::kUpdateControlPadView,
                                                    [&](const Notification&) {
                                                        redrawnAt = Clock::now();
                                                        loop.quit();
                                                    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    for (int i = 0; i < kRounds; ++i) {
        const std::uint8_t mask = (i % 2) == 0 ? 0x04 : 0x00;
        const QString expected = mask != 0 ? "openButton.png" : "closeButton.png";
        const auto sent = module.reply(mask);
        limit.start(kWaitMs);
        if (loop.exec() != 0 || pad->imageOfButton(2) != expected) {
            std::fprintf(stderr, "no redraw for reply %d\n", i);
            return 1;
        }
        limit.stop();
        replyToRedraw.push_back(ms(redrawnAt - sent));
    }
    NotificationCenter::defaultCenter().removeObserver(&token);

    const double a = median(clickToFrame);
    const double b = median(replyToRedraw);
    std::printf("ampryx-pad-bench: %d rounds each, loopback\n", kRounds);
    std::printf("  click -> frame at the module     median %6.3f ms (target <= %.0f ms) %s\n", a,
                kTargetMs, a <= kTargetMs ? "met" : "MISSED");
    std::printf("  status reply -> redrawn button   median %6.3f ms (target <= %.0f ms) %s\n", b,
                kTargetMs, b <= kTargetMs ? "met" : "MISSED");
    mySocket::main()->disconnect();
    return 0;
}
