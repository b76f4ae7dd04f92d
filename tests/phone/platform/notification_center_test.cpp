// NotificationCenter: who is called, in what order, with what, and what an observer
// may do to the centre while it is being called.
#include "phone/platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Distinct owner identities; never dereferenced.
char ownerA, ownerB, ownerC;

TEST(NotificationCenterTest, CallsObserversOfThatNameInRegistrationOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver(&ownerC, "redraw", [&](const Notification&) { calls.push_back("C"); });
    center.addObserver(&ownerA, "other", [&](const Notification&) { calls.push_back("A"); });
    center.addObserver(&ownerA, "redraw", [&](const Notification&) { calls.push_back("A"); });
    center.addObserver(&ownerB, "redraw", [&](const Notification&) { calls.push_back("B"); });

    center.postNotificationName("redraw");
    EXPECT_EQ(calls, (std::vector<std::string>{"C", "A", "B"}));

    calls.clear();
    center.postNotificationName("nobody listens");
    EXPECT_TRUE(calls.empty());
}

TEST(NotificationCenterTest, CarriesTheObjectOrNothing) {
    NotificationCenter center;
    std::vector<Notification> seen;
    center.addObserver(&ownerA, "buttonIsLocal", [&](const Notification& n) { seen.push_back(n); });

    center.postNotificationName("buttonIsLocal", true);
    center.postNotificationName("buttonIsLocal", false);
    center.postNotificationName("buttonIsLocal");

    ASSERT_EQ(seen.size(), 3u);
    for (const auto& n : seen) {
        EXPECT_EQ(n.name, "buttonIsLocal");
    }
    ASSERT_NE(std::any_cast<bool>(&seen[0].object), nullptr);
    EXPECT_TRUE(std::any_cast<bool>(seen[0].object));
    ASSERT_NE(std::any_cast<bool>(&seen[1].object), nullptr);
    EXPECT_FALSE(std::any_cast<bool>(seen[1].object));
    EXPECT_FALSE(seen[2].object.has_value());
}

TEST(NotificationCenterTest, RemovesByOwnerAndName) {
    NotificationCenter center;
    int redraws = 0, setups = 0;
    center.addObserver(&ownerA, "redraw", [&](const Notification&) { ++redraws; });
    center.addObserver(&ownerA, "setup", [&](const Notification&) { ++setups; });
    center.addObserver(&ownerB, "redraw", [&](const Notification&) { ++redraws; });

    center.removeObserver(&ownerA, "redraw");
    center.postNotificationName("redraw");
    center.postNotificationName("setup");
    EXPECT_EQ(redraws, 1); // B only
    EXPECT_EQ(setups, 1);

    center.removeObserver(&ownerA);
    center.postNotificationName("setup");
    EXPECT_EQ(setups, 1);
}

// An observer that removes itself and a later observer, adds a new one and posts in
// turn: the removed one is not called, the new one only from the next post, and the
// nested post does not deadlock on the centre's lock.
TEST(NotificationCenterTest, ObserversMayChangeTheCentreDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver(&ownerA, "redraw", [&](const Notification&) {
        calls.push_back("A");
        center.removeObserver(&ownerA);
        center.removeObserver(&ownerC, "redraw");
        center.addObserver(&ownerB, "redraw", [&](const Notification&) { calls.push_back("new"); });
        center.postNotificationName("nested");
    });
    center.addObserver(&ownerB, "nested", [&](const Notification&) { calls.push_back("nested"); });
    center.addObserver(&ownerC, "redraw", [&](const Notification&) { calls.push_back("C"); });

    center.postNotificationName("redraw");
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "nested"}));

    calls.clear();
    center.postNotificationName("redraw");
    EXPECT_EQ(calls, (std::vector<std::string>{"new"}));
}

// Posting threads and a thread that keeps adding and removing other observers: the one
// observer registered throughout sees every post exactly once.
TEST(NotificationCenterTest, IsSafeToUseFromSeveralThreads) {
    NotificationCenter center;
    std::atomic<int> steady{0};
    center.addObserver(&ownerA, "tick", [&](const Notification&) { ++steady; });

    constexpr int kPosters = 4;
    constexpr int kPostsEach = 2000;
    std::atomic<bool> posting{true};
    std::thread churn([&] {
        while (posting) {
            center.addObserver(&ownerB, "tick", [](const Notification&) {});
            center.removeObserver(&ownerB);
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i) {
                center.postNotificationName("tick");
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    posting = false;
    churn.join();

    EXPECT_EQ(steady.load(), kPosters * kPostsEach);
}

} // namespace
