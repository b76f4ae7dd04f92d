// Named notifications between screens and services: "updateControlPadView",
// "updateSetupView", "buttonIsLocal" (carries a bool). A post calls every observer of
// that name synchronously on the posting thread, in the order they were added.
//
// Observers may add or remove observers (themselves included) from inside a call: a
// post works on a snapshot of the observers taken when it starts, and skips any that
// were removed since. An observer added during a post is first called by the next one.
// Any thread may add, remove and post; the centre's lock is never held while an
// observer runs, so an observer may post in turn.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The app's notification names, in one place for every poster and observer.
inline constexpr const char* kUpdateControlPadViewNotification = "updateControlPadView";
inline constexpr const char* kUpdateSetupViewNotification = "updateSetupView";
inline constexpr const char* kButtonIsLocalNotification = "buttonIsLocal";

struct Notification {
    std::string name;
    // Empty when posted without an object; otherwise whatever the poster passed (a bool
    // for "buttonIsLocal"). Read it with std::any_cast<T>(&object).
    std::any object;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `owner` only identifies the registration for removal; it is never dereferenced.
    // An owner may register for several names, and twice for one name (then it is called
    // twice). A null owner or an empty block is refused with a log line: such an entry
    // could never be removed or would do nothing.
    void addObserver(const void* owner, const std::string& name, Block block);
    // Every registration of `owner`, whatever the name.
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name);

    void postNotificationName(const std::string& name, std::any object = {});

private:
    struct Entry;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};
