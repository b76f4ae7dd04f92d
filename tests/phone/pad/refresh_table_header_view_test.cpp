// The pull-down header: its texts by pull distance, when a release refreshes and when it
// must not, the recorded time of the last refresh, and a real mouse drag on a scroll area,
// which may be destroyed with the drag tracker still on it.
#include "phone/pad/refresh_table_header_view.h"

#include "phone/platform/user_defaults.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

constexpr const char* kPull = "Pull down to refresh...";
constexpr const char* kRelease = "Release to refresh...";
constexpr const char* kLoading = "Loading...";

class RecordingDelegate : public RefreshTableHeaderDelegate {
public:
    void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) override {
        ++triggers;
        reloading = true; // what the pad does
    }
    bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) override {
        return reloading;
    }
    QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) override {
        return now;
    }
    int triggers = 0;
    bool reloading = false;
    QDateTime now = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
};

class RefreshTableHeaderViewTest : public ::testing::Test {
protected:
    RefreshTableHeaderViewTest() {
        UserDefaults::standardUserDefaults().removeObjectForKey(
            RefreshTableHeaderView::kLastRefreshKey);
        header = std::make_unique<RefreshTableHeaderView>();
        header->setDelegate(&delegate);
    }
    ~RefreshTableHeaderViewTest() override { header->setDelegate(nullptr); }

    RecordingDelegate delegate;
    std::unique_ptr<RefreshTableHeaderView> header;
};

TEST_F(RefreshTableHeaderViewTest, TextFollowsThePullDistance) {
    const struct {
        double points;
        const char* text;
    } cases[] = {{0, kPull},      {64, kPull},   {65, kPull},     {66, kRelease},
                 {300, kRelease}, {64.9, kPull}, {65.1, kRelease}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        header->setPullDistance(c.points);
        EXPECT_EQ(header->statusText(), QString::fromUtf8(c.text));
        EXPECT_EQ(header->height(), qRound(c.points)) << "the table moves with the finger";
    }
    EXPECT_EQ(delegate.triggers, 0) << "dragging alone refreshes nothing";
}

TEST_F(RefreshTableHeaderViewTest, ReleaseRefreshesOnlyBeyondTheTriggerPoint) {
    for (double points : {30.0, 64.0, 65.0}) {
        SCOPED_TRACE(points);
        header->setPullDistance(points);
        header->release();
        EXPECT_EQ(delegate.triggers, 0);
        EXPECT_EQ(header->state(), RefreshTableHeaderView::State::Normal);
        EXPECT_EQ(header->visibleHeight(), 0);
    }
    // Pulled past the point and back again: the text said "pull", so no refresh.
    header->setPullDistance(90);
    header->setPullDistance(40);
    header->release();
    EXPECT_EQ(delegate.triggers, 0);

    header->setPullDistance(66);
    header->release();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_EQ(header->state(), RefreshTableHeaderView::State::Loading);
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kLoading));
    EXPECT_EQ(header->visibleHeight(), 60);
    EXPECT_EQ(header->height(), 60);
}

TEST_F(RefreshTableHeaderViewTest, NoSecondRefreshWhileOneIsLoading) {
    header->setPullDistance(80);
    header->release();
    ASSERT_EQ(delegate.triggers, 1);

    header->setPullDistance(120);
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kLoading));
    EXPECT_EQ(header->visibleHeight(), 120);
    header->release();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_EQ(header->visibleHeight(), 60) << "the loading inset stays";

    // The header's own state is enough, even if the screen already says it is done.
    delegate.reloading = false;
    header->setPullDistance(120);
    header->release();
    EXPECT_EQ(delegate.triggers, 1);
}

TEST_F(RefreshTableHeaderViewTest, ScreenStillLoadingBlocksTheNextRefresh) {
    delegate.reloading = true; // a refresh of the screen's own, not started by this header
    header->setPullDistance(100);
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kPull));
    header->release();
    EXPECT_EQ(delegate.triggers, 0);

    // Loading starts after "Release" showed: the release asks again.
    delegate.reloading = false;
    header->setPullDistance(100);
    ASSERT_EQ(header->statusText(), QString::fromUtf8(kRelease));
    delegate.reloading = true;
    header->release();
    EXPECT_EQ(delegate.triggers, 0);
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kPull));
}

TEST_F(RefreshTableHeaderViewTest, FinishedLoadingRecordsTheTimeAndSlidesAway) {
    EXPECT_TRUE(header->lastUpdatedText().isEmpty()) << "never refreshed: no time to show";
    header->refreshScrollViewDataSourceDidFinishedLoading(); // nothing was loading
    EXPECT_FALSE(
        UserDefaults::standardUserDefaults().doubleForKey(RefreshTableHeaderView::kLastRefreshKey));

    header->setPullDistance(70);
    header->release();
    delegate.reloading = false;
    header->refreshScrollViewDataSourceDidFinishedLoading();

    const std::optional<double> stored =
        UserDefaults::standardUserDefaults().doubleForKey(RefreshTableHeaderView::kLastRefreshKey);
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(*stored, static_cast<double>(delegate.now.toSecsSinceEpoch()));
    const QString shown = header->lastUpdatedText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Last Updated: "))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(delegate.now.toLocalTime().toString(QStringLiteral("HH:mm"))))
        << shown.toStdString();
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kPull));
    EXPECT_EQ(header->visibleHeight(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return header->height() == 0; }, 2000));

    // The time outlives the header, as it outlives the app.
    RefreshTableHeaderView next;
    EXPECT_EQ(next.lastUpdatedText(), shown);

    // And the next refresh works again.
    header->setPullDistance(70);
    header->release();
    EXPECT_EQ(delegate.triggers, 2);
}

// A mouse drag on the table, through the tracker, in the viewport's own events.
class RefreshDragTrackerTest : public RefreshTableHeaderViewTest {
protected:
    RefreshDragTrackerTest() {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        header->setParent(&host);
        layout->addWidget(header.get());
        area = new QScrollArea(&host);
        auto* content = new QWidget;
        content->setFixedSize(300, 2000);
        area->setWidget(content);
        layout->addWidget(area, 1);
        host.resize(320, 600);
        new RefreshDragTracker(area, header.get());
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    ~RefreshDragTrackerTest() override {
        header->setParent(nullptr); // owned by the fixture's pointer, not by the host
    }

    void send(QEvent::Type type, double y, Qt::MouseButtons buttons) {
        QWidget* viewport = area->viewport();
        const QPointF local(50, y);
        QMouseEvent event(type, local, viewport->mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // Press at y = 10, move down by `dy` in steps, let go.
    void drag(double dy) {
        send(QEvent::MouseButtonPress, 10, Qt::LeftButton);
        for (double y = 10; y < 10 + dy; y += 20) {
            send(QEvent::MouseMove, y, Qt::LeftButton);
        }
        send(QEvent::MouseMove, 10 + dy, Qt::LeftButton);
        statusAtRelease = header->statusText();
        send(QEvent::MouseButtonRelease, 10 + dy, Qt::NoButton);
    }

    QWidget host;
    QScrollArea* area = nullptr;
    QString statusAtRelease;
};

TEST_F(RefreshDragTrackerTest, DragAtTheTopPullsTheHeader) {
    drag(50);
    EXPECT_EQ(statusAtRelease, QString::fromUtf8(kPull));
    EXPECT_EQ(delegate.triggers, 0);
    drag(90);
    EXPECT_EQ(statusAtRelease, QString::fromUtf8(kRelease));
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kLoading));
}

TEST_F(RefreshDragTrackerTest, DragOnScrolledContentScrollsItFirst) {
    area->verticalScrollBar()->setValue(200);
    drag(150);
    EXPECT_EQ(area->verticalScrollBar()->value(), 50);
    EXPECT_EQ(delegate.triggers, 0);
    // 50 points of content left above, then 90 of pull.
    drag(140);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    EXPECT_EQ(delegate.triggers, 1);
}

// The area goes first, in the middle of a drag: while it is being destroyed its viewport
// is hidden and deleted, and the tracker hears of it when the area is half destroyed.
// Nothing may call into the area then (UndefinedBehaviorSanitizer reports any such
// call); the header lives on and works without it.
TEST_F(RefreshDragTrackerTest, DestroyingTheAreaWithTheTrackerOnItIsClean) {
    drag(50);
    send(QEvent::MouseButtonPress, 10, Qt::LeftButton);
    delete area;
    area = nullptr;

    header->setPullDistance(80);
    EXPECT_EQ(header->statusText(), QString::fromUtf8(kRelease));
}

} // namespace
