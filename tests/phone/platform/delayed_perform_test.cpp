// Delayed performs owned by a screen: when the work runs, and every way it must not.
#include "phone/platform/delayed_perform.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Upper bound for each wait. qWaitFor returns as soon as its condition holds, so this limit only
// affects how long a failing test takes.
constexpr int kWaitMs = 5000;

// The delay is given in seconds, so 0.1 means about 100 ms; checking for at least 95 ms allows for
// timer slack. The extra 150 ms shows the work does not run again, and the owner ends up with no
// child objects.
TEST(DelayedPerformTest, RunsOnceAfterItsDelayNeverInline) {
    QObject owner;
    int runs = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 ranAfterMs = -1;
    DelayedPerform perform = performAfterDelay(&owner, 0.1, [&] {
        ++runs;
        ranAfterMs = clock.elapsed();
    });
    EXPECT_TRUE(perform.isPending());
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, kWaitMs));
    EXPECT_GE(ranAfterMs, 95);
    QTest::qWait(150);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(perform.isPending());
    EXPECT_TRUE(owner.children().isEmpty()) << "the spent timer stays behind";
}

// A negative delay and a zero delay are both queued rather than run inline, so runs stays 0 until
// the event loop turns.
TEST(DelayedPerformTest, ZeroOrNegativeDelayWaitsForTheEventLoop) {
    QObject owner;
    int runs = 0;
    performAfterDelay(&owner, -3, [&] { ++runs; });
    performAfterDelay(&owner, 0, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 2; }, kWaitMs));
}

// Each way of stopping a perform, and that it leaves the owner's other performs alone.
TEST(DelayedPerformTest, DoesNotRunOnceStopped) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<QObject>&, DelayedPerform&)> stop;
    };
    // Each stop function takes both the owner and the handle and uses only the one it needs.
    const Case cases[] = {
        {"cancel", [](auto&, DelayedPerform& p) { p.cancel(); }},
        {"cancelPerforms", [](std::unique_ptr<QObject>& o, auto&) { cancelPerforms(o.get()); }},
        {"owner destroyed", [](std::unique_ptr<QObject>& o, auto&) { o.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<QObject>();
        QObject otherOwner;
        bool ran = false;
        bool otherRan = false;
        DelayedPerform perform = performAfterDelay(owner.get(), 0.02, [&] { ran = true; });
        // Same delay on another owner: once it has run, the stopped perform would also have been
        // due, and the extra 50 ms makes that certain.
        performAfterDelay(&otherOwner, 0.02, [&] { otherRan = true; });
        c.stop(owner, perform);
        EXPECT_FALSE(perform.isPending());
        EXPECT_TRUE(QTest::qWaitFor([&] { return otherRan; }, kWaitMs));
        QTest::qWait(50);
        EXPECT_FALSE(ran);
        // Cancelling a perform that has already stopped, even one whose owner is gone, must do
        // nothing.
        perform.cancel(); // after the fact: harmless
    }
}

// cancelPerforms must stop only the performs scheduled on the owner, not a QTimer the owner holds
// of its own.
TEST(DelayedPerformTest, CancelPerformsSparesTheOwnersOtherTimers) {
    QObject owner;
    QTimer ownTimer(&owner);
    ownTimer.setSingleShot(true);
    bool timerFired = false;
    QObject::connect(&ownTimer, &QTimer::timeout, [&] { timerFired = true; });
    ownTimer.start(10);
    performAfterDelay(&owner, 0.01, [] {});
    cancelPerforms(&owner);
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerFired; }, kWaitMs));
}

// The work deletes its own owner, and the test passes only if the rest of the callback still runs.
TEST(DelayedPerformTest, WorkMayDestroyItsOwner) {
    auto* owner = new QObject;
    bool ranToEnd = false;
    performAfterDelay(owner, 0, [&] {
        delete owner;
        ranToEnd = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranToEnd; }, kWaitMs));
}

// A null owner or empty work gives a handle that is not pending and adds no child object to the
// owner.
TEST(DelayedPerformTest, NothingIsScheduledWithoutOwnerOrWork) {
    QObject owner;
    bool ran = false;
    EXPECT_FALSE(performAfterDelay(nullptr, 0, [&] { ran = true; }).isPending());
    EXPECT_FALSE(performAfterDelay(&owner, 0, {}).isPending());
    QTest::qWait(20);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(owner.children().isEmpty());
}

} // namespace
