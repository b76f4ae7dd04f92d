#include "phone/transport/udp_endpoint_delivery.h"

#include "phone/platform/dispatch_queue.h"
#include "phone/transport/udp_endpoint.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Buffers of delivered datagrams kept for reuse, and the largest kept: as many as a
// burst needs, without holding on to memory after a flood of long datagrams.
constexpr std::size_t kMaxSpareBuffers = 256;
constexpr std::size_t kRecycledCapacity = 2048;

} // namespace

UdpEndpointDelivery::UdpEndpointDelivery(UdpEndpoint* e, UdpEndpointDelegate* d,
                                         DispatchQueue* queue, bool onOwnWorkQueue)
    : endpoint(e), delegate(d), queue_(queue), onOwnWorkQueue_(onOwnWorkQueue) {}

bool UdpEndpointDelivery::appendLocked(std::vector<Event>& batch) {
    if (outbox_.empty()) {
        outbox_.swap(batch); // hands over the capacity too: no allocation per burst
    } else {
        std::move(batch.begin(), batch.end(), std::back_inserter(outbox_));
    }
    batch.clear();
    const bool start = !drainScheduled_;
    drainScheduled_ = true;
    return start;
}

bool UdpEndpointDelivery::append(std::vector<Event>& batch) {
    if (batch.empty()) {
        return false;
    }
    if (queue_ == nullptr || endpoint.load() == nullptr) {
        batch.clear();
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return appendLocked(batch);
}

bool UdpEndpointDelivery::append(Event event) {
    if (queue_ == nullptr || endpoint.load() == nullptr) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    outbox_.push_back(std::move(event));
    const bool start = !drainScheduled_;
    drainScheduled_ = true;
    return start;
}

void UdpEndpointDelivery::start() {
    if (onOwnWorkQueue_ && queue_->isCurrent()) {
        // Inside a drain (a callback that sent or closed) the running one takes it.
        if (!draining_) {
            drainHere();
        }
        return;
    }
    scheduleDrain();
}

void UdpEndpointDelivery::startHere() {
    if (!onOwnWorkQueue_ && queue_->isCurrent()) {
        drain();
        return;
    }
    start();
}

void UdpEndpointDelivery::scheduleDrain() {
    queue_->async([self = shared_from_this()] {
        if (self->onOwnWorkQueue_) {
            self->drainHere();
        } else {
            self->drain();
        }
    });
}

void UdpEndpointDelivery::scheduleDrainOnce() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (drainScheduled_) {
            return;
        }
        drainScheduled_ = true;
    }
    scheduleDrain();
}

// Takes the whole outbox under one lock into `inHand_`, which only the delegate queue
// touches; a callback that spins a nested event loop gets the rest of it delivered in
// that loop, in order, by the drain queued ahead for that case. Delivers only what was
// there when it started, so a flood does not starve the GUI thread's other events.
void UdpEndpointDelivery::drain() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        drainScheduled_ = false;
        if (nextInHand_ == inHand_.size()) {
            inHand_.clear();
            nextInHand_ = 0;
            inHand_.swap(outbox_);
        } else {
            std::move(outbox_.begin(), outbox_.end(), std::back_inserter(inHand_));
            outbox_.clear();
        }
        recycleBuffersLocked();
    }
    std::size_t budget = inHand_.size() - nextInHand_;
    if (budget > 1) {
        scheduleDrainOnce();
    }
    for (; budget > 0 && nextInHand_ < inHand_.size(); --budget) {
        // Moved out first: a nested drain inside the callback may reshape `inHand_`.
        Event event = std::move(inHand_[nextInHand_++]);
        deliver(event);
    }
}

// The work queue has nothing else to do meanwhile that a callback could wait for, and
// nothing can nest here but appends, so it delivers until the outbox stays empty.
void UdpEndpointDelivery::drainHere() {
    if (draining_) {
        return;
    }
    draining_ = true;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            drainScheduled_ = false;
            recycleBuffersLocked();
            if (outbox_.empty()) {
                break;
            }
            inHand_.clear();
            inHand_.swap(outbox_);
        }
        for (Event& event : inHand_) {
            deliver(event);
        }
    }
    draining_ = false;
}

void UdpEndpointDelivery::deliver(Event& event) {
    // Read afresh for every event: an earlier callback of this drain may have destroyed
    // or closed the endpoint, or cleared the delegate.
    UdpEndpoint* const e = endpoint.load();
    UdpEndpointDelegate* const d = delegate.load();
    if (e != nullptr && d != nullptr && (!closedByUser.load() || event.kind == Kind::Closed)) {
        switch (event.kind) {
        case Kind::Received:
            // Reused between events: one allocation per drain, not per datagram.
            addressScratch_.assign(event.address.bytes.begin(),
                                   event.address.bytes.begin() +
                                       static_cast<std::ptrdiff_t>(event.address.length));
            d->udpSocketDidReceiveData(*e, event.data, addressScratch_);
            break;
        case Kind::Sent:
            d->udpSocketDidSendDataWithTag(*e, event.tag);
            break;
        case Kind::NotSent:
            d->udpSocketDidNotSendDataWithTag(*e, event.tag, *event.error);
            break;
        case Kind::Closed:
            d->udpSocketDidClose(*e, event.error.get());
            break;
        }
    }
    if (event.kind == Kind::Received && event.data.capacity() > 0 &&
        event.data.capacity() <= kRecycledCapacity) {
        event.data.clear();
        recycled_.push_back(std::move(event.data));
    }
}

void UdpEndpointDelivery::takeSpareBuffers(std::vector<std::vector<std::uint8_t>>& into) {
    const std::lock_guard<std::mutex> lock(mutex_);
    into.swap(spareBuffers_);
}

void UdpEndpointDelivery::recycleBuffersLocked() {
    while (!recycled_.empty() && spareBuffers_.size() < kMaxSpareBuffers) {
        spareBuffers_.push_back(std::move(recycled_.back()));
        recycled_.pop_back();
    }
    recycled_.clear();
}
