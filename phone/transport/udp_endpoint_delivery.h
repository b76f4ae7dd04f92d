// The hand-off of a UdpEndpoint's callbacks to its delegate queue. The work queue (and a
// send that leaves on the caller's thread) append events; the delegate queue takes them
// in the order appended and makes one callback each. A burst costs one task on the
// delegate queue, not one per event: under load a single wake-up of the GUI thread hands
// over everything that arrived meanwhile.
//
// It is shared with the tasks queued for it, so it outlives the endpoint for as long as
// any is queued; `endpoint` is cleared when the endpoint dies, and everything still
// queued is then dropped.
//
// When the delegate queue is the endpoint's own work queue, an append made on that queue
// is delivered there and then, without a task (see UdpEndpoint::kOwnWorkQueue).
#pragma once

#include "phone/transport/udp_endpoint_errors.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DispatchQueue;
class UdpEndpoint;
class UdpEndpointDelegate;

class UdpEndpointDelivery : public std::enable_shared_from_this<UdpEndpointDelivery> {
public:
    enum class Kind { Received, Sent, NotSent, Closed };

    // A socket address as the receive callback hands it out.
    struct RawAddress {
        std::array<std::uint8_t, sizeof(sockaddr_in6)> bytes{};
        std::size_t length = 0;
    };

    struct Event {
        Kind kind = Kind::Received;
        long tag = 0;
        std::vector<std::uint8_t> data;
        RawAddress address;
        std::unique_ptr<UdpError> error;
    };

    // `onOwnWorkQueue`: `queue` is the endpoint's work queue, where appends are delivered
    // at once.
    UdpEndpointDelivery(UdpEndpoint* endpoint, UdpEndpointDelegate* delegate, DispatchQueue* queue,
                        bool onOwnWorkQueue);

    // Any thread. Takes the events out of `batch` (leaving it empty) or `event`; true
    // when the caller must call start() next, outside any lock of its own: a callback
    // run by start() may call the endpoint back.
    [[nodiscard]] bool append(std::vector<Event>& batch);
    [[nodiscard]] bool append(Event event);
    // Delivers on the spot when on the endpoint's own work queue, otherwise queues one
    // task on the delegate queue.
    void start();
    // Like start(), but on the delegate queue's own thread (a datagram read there) it
    // delivers there and then, without a task.
    void startHere();

    // The buffers of delivered datagrams, back to the work queue for reuse, so that a
    // steady stream costs no allocation per datagram.
    void takeSpareBuffers(std::vector<std::vector<std::uint8_t>>& into);

    DispatchQueue* queue() const { return queue_; }

    std::atomic<UdpEndpoint*> endpoint;
    std::atomic<UdpEndpointDelegate*> delegate;
    // Set by close(): from then on only the didClose callback goes through.
    std::atomic<bool> closedByUser{false};

private:
    bool appendLocked(std::vector<Event>& batch);
    void scheduleDrain();
    void scheduleDrainOnce();
    // On another thread's delegate queue: what was there when it started.
    void drain();
    // On the endpoint's own work queue: until nothing is left.
    void drainHere();
    void deliver(Event& event);
    void recycleBuffersLocked();

    DispatchQueue* const queue_;
    const bool onOwnWorkQueue_;

    std::mutex mutex_;
    std::vector<Event> outbox_;
    bool drainScheduled_ = false;
    std::vector<std::vector<std::uint8_t>> spareBuffers_;

    // Only touched on the delegate queue.
    std::vector<Event> inHand_;
    std::size_t nextInHand_ = 0;
    std::vector<std::vector<std::uint8_t>> recycled_;
    std::vector<std::uint8_t> addressScratch_;
    bool draining_ = false;
};
