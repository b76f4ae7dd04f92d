// The indicator on its own: its pictures and pointer, and what a click does with and
// without a board.
#include "pctool/console/relay_indicator.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/platform/window_messages.h"
#include "pctool/platform/zelkor_images.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Collects the WM_RELAY_CLICKED messages posted to it as (wParam, lParam).
class ClickRecorder : public QObject {
public:
    // Each click is recorded as (wParam, lParam), in the order the posted messages were delivered.
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> clicks;

    bool event(QEvent* event) override {
        // Only WM_RELAY_CLICKED is taken; every other event goes to QObject::event, so the
        // recorder behaves as a plain QObject otherwise.
        if (event->type() == WM_RELAY_CLICKED) {
            const auto* message = static_cast<const WindowMessageEvent*>(event);
            clicks.emplace_back(message->wParam, message->lParam);
            return true;
        }
        return QObject::event(event);
    }
};

// Handed to the indicator as its id and expected back as the wParam of every message it posts.
constexpr int kDo3 = 1012;

} // namespace

TEST(RelayIndicator, DrawsItsOwnOpenAndClosedPicturesAndPointer) {
    const QPixmap open = ZelkorBitmap(ids::kRelayOpenImage);
    const QPixmap closed = ZelkorBitmap(ids::kRelayClosedImage);
    ASSERT_FALSE(open.isNull());
    ASSERT_FALSE(closed.isNull());
    // Both pictures are 45x43 logical pixels, the size the indicator itself takes below.
    EXPECT_EQ(open.deviceIndependentSize().toSize(), QSize(45, 43));
    EXPECT_EQ(closed.deviceIndependentSize().toSize(), QSize(45, 43));
    EXPECT_NE(open.toImage(), closed.toImage());

    const QCursor pointer = ZelkorCursor(ids::kRelayCursor);
    EXPECT_EQ(pointer.shape(), Qt::BitmapCursor);
    EXPECT_FALSE(pointer.pixmap().isNull());

    // The second argument answers whether a board is there (here no); nullptr is the receiver of
    // the click messages.
    CRelayIndicator indicator(
        kDo3, [] { return false; }, nullptr);
    EXPECT_EQ(indicator.size(), QSize(45, 43));
    EXPECT_EQ(indicator.cursor().shape(), Qt::BitmapCursor);
    // The initial state is 0, shown with the open picture.
    EXPECT_EQ(indicator.state(), 0);
}

TEST(RelayIndicator, AClickWithoutABoardChangesNothingAndPostsNothing) {
    ClickRecorder recorder;
    CRelayIndicator indicator(
        kDo3, [] { return false; }, &recorder);
    const QImage before = indicator.grab().toImage();

    QTest::mouseClick(&indicator, Qt::LeftButton);
    // Delivers anything posted, so an empty record proves nothing was posted rather than not yet
    // delivered.
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(indicator.state(), 0);
    EXPECT_EQ(indicator.grab().toImage(), before);
    EXPECT_TRUE(recorder.clicks.empty());
}

TEST(RelayIndicator, AClickWithABoardFlipsThePictureAndPostsIdAndNewState) {
    ClickRecorder recorder;
    CRelayIndicator indicator(
        kDo3, [] { return true; }, &recorder);
    // The first grab is the open picture, because the state starts at 0.
    const QImage open = indicator.grab().toImage();

    QTest::mouseClick(&indicator, Qt::LeftButton);
    EXPECT_EQ(indicator.state(), 1);
    EXPECT_NE(indicator.grab().toImage(), open);
    QTest::mouseClick(&indicator, Qt::LeftButton);
    EXPECT_EQ(indicator.state(), 0);
    EXPECT_EQ(indicator.grab().toImage(), open);

    // The message is posted, not sent: the click returns before anything is switched.
    EXPECT_TRUE(recorder.clicks.empty());
    QCoreApplication::sendPostedEvents();
    // Each message carries the state after its click: 1 after the first, 0 after the second.
    const std::vector<std::pair<std::uintptr_t, std::intptr_t>> expected = {{kDo3, 1}, {kDo3, 0}};
    EXPECT_EQ(recorder.clicks, expected);
}

TEST(RelayIndicator, OnlyALeftButtonReleasedOverItIsAClick) {
    ClickRecorder recorder;
    CRelayIndicator indicator(
        kDo3, [] { return true; }, &recorder);

    // A right click must change nothing.
    QTest::mouseClick(&indicator, Qt::RightButton);
    // Pressed on the indicator, released beside it.
    QTest::mousePress(&indicator, Qt::LeftButton, {}, QPoint(20, 20));
    // x = 60 lies beyond the indicator's width of 45, so this release is outside it.
    QTest::mouseRelease(&indicator, Qt::LeftButton, {}, QPoint(60, 20));
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(indicator.state(), 0);
    EXPECT_TRUE(recorder.clicks.empty());
}
