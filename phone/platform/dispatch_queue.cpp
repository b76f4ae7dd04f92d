#include "phone/platform/dispatch_queue.h"

#include "common/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr const char* kTag = "DispatchQueue";

class MainQueue;

// One watch of the main queue. Touched on the GUI thread only.
struct WatchState {
    QPointer<QSocketNotifier> notifier;
    bool ended = false;
};

class MainReadWatch final : public DispatchQueue::ReadWatch {
public:
    MainReadWatch(MainQueue& queue, std::shared_ptr<WatchState> state)
        : queue_(queue), state_(std::move(state)) {}
    ~MainReadWatch() override;
    MainReadWatch(const MainReadWatch&) = delete;
    MainReadWatch& operator=(const MainReadWatch&) = delete;

private:
    MainQueue& queue_;
    std::shared_ptr<WatchState> state_;
};

// Lives on the GUI thread for as long as the application object does; Qt drops the
// events posted to it when it is deleted, so a drain can never outlive the app.
class Drainer final : public QObject {
public:
    explicit Drainer(MainQueue& queue) : queue_(queue) {}
    bool event(QEvent* e) override;

private:
    MainQueue& queue_;
};

// One posted event drains the whole queue: a burst of ten thousand datagrams costs one
// wake-up of the GUI thread, not ten thousand. The work is taken one item at a time
// under the lock, so a work item that spins a nested event loop (a modal alert) lets
// the items behind it run in that loop, in order, instead of overtaking them later.
class MainQueue final : public DispatchQueue {
public:
    static QEvent::Type eventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void async(std::function<void()> work) override {
        if (!work) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (drainer_ == nullptr) {
            if (!warnedNoApp_) {
                warnedNoApp_ = true;
                common::logLine(kTag, "no application object: main-queue work dropped");
            }
            // `work` is destroyed by the caller after the lock is released, so a
            // captured object whose destructor queues work cannot deadlock here.
            return;
        }
        work_.push_back(std::move(work));
        postLocked();
    }

    bool isCurrent() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return drainer_ != nullptr && guiThread_ == std::this_thread::get_id();
    }

    std::unique_ptr<ReadWatch> watchReadable(int fd, std::function<bool()> onReadable) override {
        if (fd < 0 || !onReadable) {
            return nullptr;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (drainer_ == nullptr) {
                return nullptr;
            }
        }
        auto state = std::make_shared<WatchState>();
        auto begin = [this, state, fd, onReadable = std::move(onReadable)] {
            if (state->ended) {
                return;
            }
            Drainer* parent = nullptr;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                parent = drainer_;
            }
            if (parent == nullptr) {
                return;
            }
            // A child of the drainer: it goes with the application object at the latest.
            auto* notifier =
                new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, parent);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                             [notifier, onReadable] {
                                 if (!onReadable()) {
                                     notifier->setEnabled(false);
                                 }
                             });
            state->notifier = notifier;
        };
        if (isCurrent()) {
            begin();
        } else {
            async(std::move(begin));
        }
        return std::make_unique<MainReadWatch>(*this, std::move(state));
    }

    void endWatch(const std::shared_ptr<WatchState>& state) {
        auto end = [state] {
            state->ended = true;
            if (state->notifier != nullptr) {
                // Disabled at once, so the descriptor is no longer polled and may be
                // closed; deleted later, since this may run inside its own notification.
                state->notifier->setEnabled(false);
                state->notifier->deleteLater();
                state->notifier = nullptr;
            }
        };
        if (isCurrent()) {
            end();
        } else {
            async(std::move(end));
        }
    }

    // From the application object's constructor, on the GUI thread.
    void attach() {
        auto* drainer = new Drainer(*this);
        const std::lock_guard<std::mutex> lock(mutex_);
        drainer_ = drainer;
        guiThread_ = std::this_thread::get_id();
        drainPosted_ = false;
        warnedNoApp_ = false;
    }

    // From the application object's destructor, on the GUI thread. Queued work is
    // destroyed without running: whatever it would touch may already be gone.
    void detach() {
        Drainer* drainer = nullptr;
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            drainer = std::exchange(drainer_, nullptr);
            dropped.swap(work_);
            drainPosted_ = false;
        }
        delete drainer;
        if (!dropped.empty()) {
            common::logLine(kTag, "application object gone: %zu main-queue items dropped",
                            dropped.size());
        }
        // `dropped` is destroyed here, outside the lock: a captured object's destructor
        // may queue work in turn (and have it dropped).
    }

    void syncWithPosters() const { const std::lock_guard<std::mutex> lock(mutex_); }

    void drain() {
        std::size_t budget = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            drainPosted_ = false;
            budget = work_.size();
        }
        // Only what was queued when the event arrived: work that queues more work lets
        // the loop's other events (input, timers, sockets) in between.
        for (; budget > 0; --budget) {
            std::function<void()> work;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (work_.empty()) {
                    return;
                }
                work = std::move(work_.front());
                work_.pop_front();
                if (!work_.empty()) {
                    postLocked();
                }
            }
            work();
        }
    }

private:
    void postLocked() {
        if (drainPosted_ || drainer_ == nullptr) {
            return;
        }
        drainPosted_ = true;
        QCoreApplication::postEvent(drainer_, new QEvent(eventType()));
    }

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    Drainer* drainer_ = nullptr;
    std::thread::id guiThread_;
    bool drainPosted_ = false;
    bool warnedNoApp_ = false;
};

MainReadWatch::~MainReadWatch() {
    queue_.endWatch(state_);
}

bool Drainer::event(QEvent* e) {
    // A drain event is made on the posting thread under the queue's lock and handed over
    // under Qt's own, which a race detector does not see (Qt is not built for it).
    // Taking the queue's lock first shows it that the event was complete before it is
    // read here; it is uncontended and costs next to nothing.
    queue_.syncWithPosters();
    if (e->type() != MainQueue::eventType()) {
        return QObject::event(e);
    }
    queue_.drain();
    return true;
}

// Never destroyed: work may be queued from static destructors and threads that run
// after main() returns; it is then dropped, not run on a destroyed queue.
MainQueue& theMainQueue() {
    static auto* queue = new MainQueue;
    return *queue;
}

void detachMainQueue() {
    theMainQueue().detach();
}

// Binding and unbinding happen inside the application object's constructor and
// destructor, on its thread; no other thread ever has to ask whether the app is alive.
void attachMainQueue() {
    theMainQueue().attach();
    qAddPostRoutine(detachMainQueue);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(attachMainQueue)

DispatchQueue& DispatchQueue::mainQueue() {
    return theMainQueue();
}
