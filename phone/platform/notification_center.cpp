/*
 * Keeps every registration as a shared Entry in one list guarded by mutex_. Adding and removing
 * take the lock for the whole change. A post copies the matching entries under the lock, then
 * calls them with the lock released. Removal clears an entry's live flag as it erases it, so a
 * post already running skips that entry, while the post's copy still holds the entry and its
 * block.
 */
#include "phone/platform/notification_center.h"

#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

constexpr const char* kTag = "NotificationCenter";

} // namespace

struct NotificationCenter::Entry {
    Entry(const void* o, std::string n, Block b)
        : owner(o), name(std::move(n)), block(std::move(b)) {}

    const void* owner;
    std::string name;
    Block block;
    // Cleared under the centre's lock when the entry is removed; a post running on a
    // snapshot checks it right before each call.
    std::atomic<bool> live{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // A function-local static: built on the first call, with the initialisation made thread-safe
    // by the language, and shared by every caller after that.
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* owner, const std::string& name, Block block) {
    // Checked before the lock is taken, so a refused call never touches the list.
    if (owner == nullptr || !block) {
        common::logLine(kTag, "refused an observer of \"%s\" without owner or block", name.c_str());
        return;
    }
    // The entry is built outside the lock, so copying the name and moving the block do not hold up
    // other threads.
    auto entry = std::make_shared<Entry>(owner, name, std::move(block));
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
}

void NotificationCenter::removeObserver(const void* owner) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Removes every entry of the owner, whatever its count, and does nothing for an owner with
    // none.
    std::erase_if(entries_, [owner](const std::shared_ptr<Entry>& e) {
        if (e->owner != owner) {
            return false;
        }
        e->live = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [owner, &name](const std::shared_ptr<Entry>& e) {
        if (e->owner != owner || e->name != name) {
            return false;
        }
        e->live = false;
        return true;
    });
}

void NotificationCenter::postNotificationName(const std::string& name, std::any object) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_) {
            // Names must match exactly; a post of a name nobody observes calls nothing.
            if (e->name == name) {
                snapshot.push_back(e);
            }
        }
    }
    // Built once, and each observer gets it by const reference.
    const Notification notification{name, std::move(object)};
    // The snapshot keeps each block alive while it runs, even if it removes itself.
    for (const auto& e : snapshot) {
        if (e->live) {
            e->block(notification);
        }
    }
}
