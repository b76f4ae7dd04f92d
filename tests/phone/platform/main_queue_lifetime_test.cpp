// The main queue and the application object's life: work never runs without one, work
// left queued when it goes is dropped (never run by a later one), and a new application
// object gets a working queue again. Its own executable, since it creates and destroys
// QCoreApplication objects itself.
#include "phone/platform/dispatch_queue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

int argc = 1;
char arg0[] = "main_queue_lifetime_test";
char* argv[] = {arg0, nullptr};

// Queues work that records whether it ran; the returned pointer expires once the
// queue has let go of the work (run or dropped).
std::weak_ptr<bool> queueProbe(const std::shared_ptr<bool>& ran) {
    auto token = std::make_shared<bool>(false);
    std::weak_ptr<bool> watch = token;
    DispatchQueue::mainQueue().async([ran, token] { *ran = true; });
    return watch;
}

TEST(MainQueueLifetimeTest, WorkOutlivingTheApplicationIsDroppedNotRun) {
    auto ran = std::make_shared<bool>(false);
    std::weak_ptr<bool> queued;
    {
        QCoreApplication app(argc, argv);
        queued = queueProbe(ran);
        EXPECT_FALSE(queued.expired());
        // The app goes without its event loop ever running.
    }
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(queued.expired()) << "the queue still holds work of a dead application";

    // No application object: dropped at once, from any thread.
    const std::weak_ptr<bool> orphan = queueProbe(ran);
    EXPECT_TRUE(orphan.expired());
    std::thread([&] { EXPECT_TRUE(queueProbe(ran).expired()); }).join();
    EXPECT_FALSE(DispatchQueue::mainQueue().isCurrent());

    // A new application object: the queue works again, and nothing of the old one
    // comes back.
    QCoreApplication app(argc, argv);
    EXPECT_TRUE(DispatchQueue::mainQueue().isCurrent());
    const std::weak_ptr<bool> fresh = queueProbe(ran);
    EXPECT_FALSE(*ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(*ran);
    EXPECT_TRUE(fresh.expired());
}

} // namespace
