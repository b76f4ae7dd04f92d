// One-shot delayed performs owned by the object that scheduled them (a screen): the
// platform's "perform after delay" and one-shot timers. The work runs once, on the owner's
// thread, from its event loop; it never runs after the owner is destroyed, after cancel(),
// or after cancelPerforms(owner). A screen that schedules work on itself therefore needs
// no teardown code: destroying it drops what it scheduled.
//
// Call these on the owner's thread (for screens, the GUI thread).
#pragma once

#include <QPointer>
#include <QTimer>

#include <functional>

class DelayedPerform {
public:
    DelayedPerform() = default;

    // Stops the work from running; nothing happens when it already ran or was dropped.
    void cancel();
    // True until the work ran, was cancelled, or its owner was destroyed.
    bool isPending() const;

private:
    friend DelayedPerform performAfterDelay(QObject*, double, std::function<void()>);
    explicit DelayedPerform(QTimer* timer) : timer_(timer) {}
    QPointer<QTimer> timer_;
};

// Runs `work` once, `seconds` from now (negative counts as 0: the next turn of the event
// loop, never inline). Without an owner or work nothing is scheduled and the handle is not
// pending (a log line says why).
DelayedPerform performAfterDelay(QObject* owner, double seconds, std::function<void()> work);

// Cancels every perform still pending on `owner`, like the platform's cancel of previous
// perform requests for a target.
void cancelPerforms(QObject* owner);
