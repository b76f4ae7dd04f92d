#include "phone/platform/delayed_perform.h"

#include "common/log.h"

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr const char* kTag = "performAfterDelay";
// Marks our timers among the owner's children, so cancelPerforms leaves other timers alone.
constexpr const char* kPerformProperty = "ampryxDelayedPerform";

int delayInMilliseconds(double seconds) {
    if (!(seconds > 0)) { // also NaN
        return 0;
    }
    const double ms = std::round(seconds * 1000.0);
    constexpr double kMax = std::numeric_limits<int>::max();
    return ms >= kMax ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

void dropTimer(QTimer* timer) {
    timer->stop();
    timer->setProperty(kPerformProperty, false);
    timer->deleteLater();
}

} // namespace

void DelayedPerform::cancel() {
    if (timer_ != nullptr && timer_->property(kPerformProperty).toBool()) {
        dropTimer(timer_);
    }
    timer_.clear();
}

bool DelayedPerform::isPending() const {
    return timer_ != nullptr && timer_->property(kPerformProperty).toBool();
}

DelayedPerform performAfterDelay(QObject* owner, double seconds, std::function<void()> work) {
    if (owner == nullptr || !work) {
        common::logLine(kTag, "nothing scheduled: %s", owner == nullptr ? "no owner" : "no work");
        return {};
    }
    // A child of the owner: the owner's destruction takes the timer, and the work, with it.
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    // To the millisecond, as the platform's delays are: a coarse timer may fire 5% early
    // or late, which over a 5-second wait or a 62-step countdown the user would notice.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setProperty(kPerformProperty, true);
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pending] {
        dropTimer(timer);
        // Moved out first: the work may destroy the owner, and with it this timer and the
        // lambda that holds `pending`.
        const std::function<void()> run = std::move(*pending);
        run();
    });
    timer->start(delayInMilliseconds(seconds));
    return DelayedPerform(timer);
}

void cancelPerforms(QObject* owner) {
    if (owner == nullptr) {
        return;
    }
    for (QTimer* timer : owner->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (timer->property(kPerformProperty).toBool()) {
            dropTimer(timer);
        }
    }
}
