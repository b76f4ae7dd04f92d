// The main queue: where and in what order work runs, what a burst costs the GUI thread,
// and that a nested event loop inside a work item keeps the order.
#include "phone/platform/dispatch_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;

DispatchQueue& mainQueue() {
    return DispatchQueue::mainQueue();
}

// Counts the user-type events delivered on the GUI thread: the main queue's posts.
class UserEventCounter : public QObject {
public:
    UserEventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~UserEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

TEST(MainQueueTest, RunsLaterOnTheGuiThread) {
    EXPECT_TRUE(mainQueue().isCurrent());
    bool ran = false;
    bool onGuiThread = false;
    mainQueue().async([&] {
        ran = true;
        onGuiThread = mainQueue().isCurrent();
    });
    EXPECT_FALSE(ran) << "async must never run the work inline";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, kWaitMs));
    EXPECT_TRUE(onGuiThread);

    bool currentOnWorker = true;
    std::thread([&] { currentOnWorker = mainQueue().isCurrent(); }).join();
    EXPECT_FALSE(currentOnWorker);
}

// Work from several threads keeps each thread's order; it all runs on the GUI thread;
// a burst queued while the GUI thread is busy costs it a handful of events, not one
// per item.
TEST(MainQueueTest, KeepsEachProducersOrderAndBatchesABurst) {
    constexpr int kThreads = 4;
    constexpr int kItemsPerThread = 5000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offGuiThread{0};
    int done = 0;

    UserEventCounter counter;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kItemsPerThread; ++i) {
                mainQueue().async([&, t, i] {
                    if (!mainQueue().isCurrent()) {
                        ++offGuiThread;
                    }
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    ++done;
                });
            }
        });
    }
    for (auto& p : producers) {
        p.join();
    }
    // Everything is queued before the GUI thread looks at its events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == kThreads * kItemsPerThread; }, kWaitMs));

    EXPECT_EQ(offGuiThread.load(), 0);
    for (const auto& items : seen) {
        ASSERT_EQ(items.size(), static_cast<std::size_t>(kItemsPerThread));
        for (int i = 0; i < kItemsPerThread; ++i) {
            ASSERT_EQ(items[static_cast<std::size_t>(i)], i);
        }
    }
    // One event for the burst, and at most one more that a drain posts ahead for a
    // nested loop; far below one per item.
    EXPECT_LE(counter.count, 4);
}

// A modal dialog opened by a work item spins a nested loop; the items queued behind it
// run inside that loop, in order, and none of them runs twice or late.
TEST(MainQueueTest, NestedEventLoopKeepsTheOrder) {
    std::vector<int> order;
    bool nestedLoopSawThem = false;
    mainQueue().async([&] {
        order.push_back(1);
        nestedLoopSawThem = QTest::qWaitFor([&] { return order.size() >= 4; }, kWaitMs);
        order.push_back(100);
    });
    mainQueue().async([&] { order.push_back(2); });
    mainQueue().async([&] {
        order.push_back(3);
        mainQueue().async([&] { order.push_back(4); });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 5; }, kWaitMs));
    EXPECT_TRUE(nestedLoopSawThem);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 100}));
}

} // namespace
