// The app's asynchronous UDP endpoint. Every datagram the app sends or receives goes
// through one: discovery probes and replies, relay envelopes, status replies and the
// provisioning packets. Each user (the control pad, the server settings screen, the
// app lifecycle, the provisioning screens) creates its own endpoint, names itself the
// delegate and DispatchQueue::mainQueue() the delegate queue, and gets what arrives as
// callbacks on the GUI thread.
//
// The endpoint does its socket work on its own serial work queue: a thread named
// "UdpEndpoint" that sleeps in epoll on its two sockets and on an eventfd for queued
// work, so an idle endpoint costs no CPU. An IPv4 and an IPv6 socket are created
// together the first time one is needed (bind, enableBroadcast or the first send),
// non-blocking, with SO_REUSEADDR on: several endpoints of the app bind the status
// port 6000 over its life, and whether two may hold it at once is the kernel's rule for
// address reuse. The IPv6 socket is IPv6-only so that both can bind the same port.
//
// When the delegate queue can watch descriptors (the main queue can), its thread reads
// the sockets of a receiving endpoint itself and delivers what came there and then: a
// datagram then wakes no other thread, and a reply sent from its callback leaves at
// once, so the app's pattern costs what one thread doing everything costs. The work
// queue still does the lookups, the sends that must wait and the closing. A close from
// another thread stops the reading and closes the sockets, freeing their port, before
// it returns; only their descriptor numbers stay taken, by descriptors that never turn
// readable, until the delegate queue's thread has let go of them.
//
// bindToPort, beginReceiving, enableBroadcast, close and the other setters run on the
// work queue while the caller waits (blocked, not spinning). sendData returns at once;
// sends leave one at a time, in the order they were made. A send to a literal address
// made while no other send is queued or in flight and the work queue sleeps leaves on
// the caller's thread with one sendto, without waking the work queue; anything else (a
// name to look up, a time limit, sends ahead of it, a burst the work queue is already
// awake for, a full socket buffer, a refusal) goes through the work queue, which keeps
// the order. Either way the outcome comes back as a callback on the delegate queue.
//
// Callbacks arrive on the delegate queue in the order things happened, and only while
// a delegate is set. After close() returns, the only callbacks still delivered are
// udpSocketDidClose. Destroying the endpoint closes it; callbacks that
// were still queued for it are then dropped, so it is safe to destroy it from inside
// one of its own callbacks. Destroy it on the delegate queue's thread (as the app does)
// or make sure none of its callbacks is running. Destruction returns at once: the work
// queue ends with the endpoint, and a host lookup still in progress is abandoned (its
// thread ends by itself when the lookup returns, and nothing comes of its answer).
//
// Callbacks on the work queue itself (constructed with kOwnWorkQueue) save the hand-off
// to another thread, for a user that does its own work off the GUI thread. They then run
// on the "UdpEndpoint" thread, one at a time and in order as above, and hold up the
// endpoint's socket work while they run, so they must not block. From such a callback
// every operation of the same endpoint may be called, the waiting ones included: they
// run on the spot instead of waiting for the queue. Such an endpoint may be destroyed
// from any thread, its own included: destruction waits for a callback that is running
// on another. Waiting operations of another endpoint whose callbacks are on its own
// work queue may deadlock if that one calls back the same way; use workQueue() of the
// other endpoint, or sendData, which never waits.
#pragma once

#include "phone/transport/host_resolver.h"
#include "phone/transport/udp_endpoint_errors.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DispatchQueue;
class UdpEndpoint;
class UdpEndpointDelivery;

// Implement what you need; the others do nothing. Called on the delegate queue.
class UdpEndpointDelegate {
public:
    virtual ~UdpEndpointDelegate() = default;

    // One call per datagram. `address` is the sender's socket address as raw bytes: for
    // IPv4 the 16-byte sockaddr_in (bytes 2-3 the port in network order, bytes 4-7 the
    // address), for IPv6 the 28-byte sockaddr_in6. The app has no receive filter, so the
    // filter context of the phone platform's callback has no counterpart here.
    virtual void udpSocketDidReceiveData(UdpEndpoint& sock, const std::vector<std::uint8_t>& data,
                                         const std::vector<std::uint8_t>& address) {
        (void)sock;
        (void)data;
        (void)address;
    }
    virtual void udpSocketDidSendDataWithTag(UdpEndpoint& sock, long tag) {
        (void)sock;
        (void)tag;
    }
    virtual void udpSocketDidNotSendDataWithTag(UdpEndpoint& sock, long tag,
                                                const UdpError& error) {
        (void)sock;
        (void)tag;
        (void)error;
    }
    // `error` is null after close(), otherwise what closed the endpoint.
    virtual void udpSocketDidClose(UdpEndpoint& sock, const UdpError* error) {
        (void)sock;
        (void)error;
    }
};

class UdpEndpoint : public UdpEndpointErrors {
public:
    // The largest datagram taken per read, per family; longer ones arrive cut to this.
    // 9216 bytes covers a jumbo-frame payload; nothing the modules send comes near it.
    static constexpr std::size_t kMaxReceiveSizeIPv4 = 9216;
    static constexpr std::size_t kMaxReceiveSizeIPv6 = 9216;

    // An endpoint with no sockets yet. Neither pointer is owned. The delegate queue
    // must outlive the endpoint and every callback queued on it (the main queue does).
    UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue);
    // The phone platform's spelling of the constructor.
    static std::unique_ptr<UdpEndpoint> initWithDelegate(UdpEndpointDelegate* delegate,
                                                         DispatchQueue* delegateQueue);

    // Asks for the callbacks on the endpoint's own work queue (see the top of this file).
    struct OwnWorkQueue {};
    static constexpr OwnWorkQueue kOwnWorkQueue{};
    UdpEndpoint(UdpEndpointDelegate* delegate, OwnWorkQueue);
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // nullptr stops callbacks (the delegate queue keeps its place).
    void setDelegate(UdpEndpointDelegate* delegate);
    UdpEndpointDelegate* delegate() const;
    DispatchQueue* delegateQueue() const;
    // The endpoint's serial work queue, the "UdpEndpoint" thread, as a dispatch queue:
    // work queued on it runs between the socket work and the callbacks of an endpoint
    // made with kOwnWorkQueue, in order with them. Work still queued when the endpoint
    // is destroyed is dropped without running.
    DispatchQueue& workQueue();

    // Which families get a socket; both by default. Takes effect when the sockets are
    // next created, so set it before the first bind, enableBroadcast or send.
    void setIPv4Enabled(bool flag);
    void setIPv6Enabled(bool flag);

    // Binds both sockets to `port` on every local interface (0: each family picks a
    // free port). On a refusal of the system the sockets are closed again and the
    // endpoint is as unbound as before.
    bool bindToPort(std::uint16_t port, UdpError* error = nullptr);
    // From now on every datagram that arrives is handed to the delegate. Calling it
    // again changes nothing.
    bool beginReceiving(UdpError* error = nullptr);
    // Creates the sockets if need be and sets SO_BROADCAST of the IPv4 socket. A
    // datagram to a broadcast address needs it on at the moment it leaves.
    bool enableBroadcast(bool flag, UdpError* error = nullptr);
    // Queues one datagram and returns at once; the outcome comes back as
    // udpSocketDidSendDataWithTag or udpSocketDidNotSendDataWithTag with `tag`. `host`
    // is a dotted IPv4 address, an IPv6 address or a name (looked up off the work
    // queue). A negative time limit means none; otherwise it runs from the moment the
    // request reaches the head of the queue. Empty data is dropped without a callback.
    // A send the system refuses for any reason but "no buffer space yet" closes the
    // whole endpoint (e.g. a broadcast while SO_BROADCAST is off).
    void sendData(std::vector<std::uint8_t> data, std::string host, std::uint16_t port,
                  double timeoutSeconds, long tag);
    // Closes both sockets, drops the queued sends and stops receiving, then reports
    // udpSocketDidClose with no error. Final: the endpoint refuses everything after it.
    void close();

    // The local port of the IPv4 socket (of the IPv6 one when there is no IPv4
    // socket); 0 before the sockets are bound, explicitly or by a first send.
    std::uint16_t localPort();
    // True once the endpoint closed, by close() or by an error.
    bool isClosed() const;

    // Replaces the system resolver for host names (not for literal addresses), for
    // tests and simulations. An empty function puts the system resolver back. An
    // abandoned lookup may still run it after the endpoint is gone, so it must own what
    // it uses.
    void setHostLookup(HostLookupFunction lookup);

private:
    struct Worker;

    UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue, bool ownWorkQueue);
    // Runs `operation` on the work queue and waits; a refusal is logged as "`what`
    // refused" and copied to `error`.
    bool runRefusable(const std::string& what, const std::function<bool(UdpError&)>& operation,
                      UdpError* error);

    std::shared_ptr<Worker> worker_;
    std::shared_ptr<UdpEndpointDelivery> delivery_;
};
