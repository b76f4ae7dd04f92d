// Queues that take work to a thread, the way the phone platform's dispatch queues do.
// The UDP endpoints hand their callbacks to a delegate queue, and the app always names
// the main queue: so every handler of a received datagram runs on the GUI thread, next
// to the screens it redraws, without locks.
//
// Contract for implementations: async() never runs the work inline, may be called from
// any thread, and runs work in the order it was queued. A queue must outlive the work
// queued on it (the main queue lives as long as the process).
#pragma once

#include <functional>
#include <memory>

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    // Runs `work` later on this queue's thread, after everything queued before it. Empty
    // work is ignored.
    virtual void async(std::function<void()> work) = 0;

    // True on the thread that runs this queue's work.
    virtual bool isCurrent() const = 0;

    // A watch on a descriptor, kept for as long as the handle lives.
    class ReadWatch {
    public:
        virtual ~ReadWatch() = default;
    };

    // Calls `onReadable` on this queue's thread, between its work items, whenever `fd`
    // has something to read (level-triggered: until it has been read). Lets a user that
    // gets its results on this queue read them there, instead of having another thread
    // wake up to read and then wake this one. Null when the queue cannot watch
    // descriptors (the default). May be called from any thread; the watch starts once
    // this queue's thread gets to it.
    //
    // `onReadable` returns false when it will read no more: the queue then stops
    // polling `fd` at once, so that what is left unread does not call it again and
    // again. The watch still lasts until its handle is destroyed.
    //
    // Destroying the handle ends the watch: at once on this queue's thread, otherwise by
    // work queued on this queue. So a notification may still come after the handle is
    // gone on another thread (the callback must then find nothing to do), and the
    // descriptor number must stay taken until work queued after the destruction has run
    // or been dropped.
    virtual std::unique_ptr<ReadWatch> watchReadable(int fd, std::function<bool()> onReadable) {
        (void)fd;
        (void)onReadable;
        return nullptr;
    }

    // The GUI thread's queue: work runs in the event loop of the thread that created the
    // QCoreApplication (or QApplication), first in, first out, interleaved with the
    // loop's other events. Work that is still queued when the application object is
    // destroyed is dropped without running; work queued while there is no application
    // object is dropped at once with a log line, since no thread would ever run it.
    // A nested event loop (a modal dialog opened by a work item) keeps the queue moving,
    // still in order. It watches descriptors with a QSocketNotifier on the GUI thread.
    static DispatchQueue& mainQueue();

protected:
    DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
};
