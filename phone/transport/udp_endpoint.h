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
// bindToPort, beginReceiving, enableBroadcast, close and the other setters run on the
// work queue while the caller waits (blocked, not spinning). sendData returns at once;
// sends leave one at a time, in the order they were made.
//
// Callbacks arrive on the delegate queue in the order things happened, and only while
// a delegate is set. After close() returns, the only callbacks still delivered are
// udpSocketDidClose. Destroying the endpoint closes it; callbacks that
// were still queued for it are then dropped, so it is safe to destroy it from inside
// one of its own callbacks. Destroy it on the delegate queue's thread (as the app does)
// or make sure none of its callbacks is running. Destruction returns at once: the work
// queue ends with the endpoint, and a host lookup still in progress is abandoned (its
// thread ends by itself when the lookup returns, and nothing comes of its answer).
#pragma once

#include "phone/transport/host_resolver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DispatchQueue;
class UdpEndpoint;

// A failure as the endpoint reports it. For system calls the domain is
// UdpEndpoint::kPosixErrorDomain (our name for the phone platform's POSIX domain), the
// code is errno, the description the system's text for it and failureReason names the
// call, e.g. "Error in bind() function". Otherwise failureReason is empty.
struct UdpError {
    std::string domain;
    long code = 0;
    std::string description;
    std::string failureReason;
};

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

class UdpEndpoint {
public:
    static constexpr const char* kErrorDomain = "UdpEndpointErrorDomain";
    // The phone platform calls its domain for errno values NSPOSIXErrorDomain; this is
    // ours for the same thing.
    static constexpr const char* kPosixErrorDomain = "POSIXErrorDomain";
    // The resolver's domain keeps the phone platform's name: codes are getaddrinfo's.
    static constexpr const char* kNetDbErrorDomain = "kCFStreamErrorDomainNetDB";

    enum ErrorCode : long {
        kBadConfigError = 1, // an operation refused in the current state
        kBadParamError = 2,  // an unusable host or address
        kSendTimeoutError = 3,
        kClosedError = 4,
        kOtherError = 5,
    };

    // The largest datagram taken per read, per family; longer ones arrive cut to this.
    // 9216 bytes covers a jumbo-frame payload; nothing the modules send comes near it.
    static constexpr std::size_t kMaxReceiveSizeIPv4 = 9216;
    static constexpr std::size_t kMaxReceiveSizeIPv6 = 9216;

    // The refusing texts, byte for byte what the app's logs show.
    static constexpr const char* kNoDelegateText =
        "Attempting to use socket without a delegate. Set a delegate first.";
    static constexpr const char* kNoDelegateQueueText =
        "Attempting to use socket without a delegate queue. Set a delegate queue first.";
    static constexpr const char* kAlreadyBoundText = "Cannot bind a socket more than once.";
    // The endpoint has no connect operation (the app never connects), so this refusal
    // cannot occur; the text is kept with its siblings.
    static constexpr const char* kBindAfterConnectText =
        "Cannot bind after connecting. If needed, bind first, then connect.";
    static constexpr const char* kBothFamiliesDisabledText =
        "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.";
    static constexpr const char* kMustBindText =
        "Must bind socket before you can receive data. You can do this explicitly via bind, or "
        "implicitly via connect or by sending data.";
    static constexpr const char* kNilHostText =
        "The host param is nil. Should be domain name or IP address string.";
    static constexpr const char* kSendTimeoutText = "Send operation timed out";
    // Never reported: see the receiving notes in udp_endpoint.cpp.
    static constexpr const char* kSocketClosedText = "Socket closed";
    // Our own: a host whose addresses are all of a family the endpoint has no socket for.
    static constexpr const char* kNoUsableAddressText =
        "The host has no address of a family this socket can send to.";
    // Our own: any use of an endpoint after it closed. Closing is final.
    static constexpr const char* kUseAfterCloseText =
        "The socket has been closed and cannot be used again.";
    // Our own: the work queue could not be set up (out of descriptors).
    static constexpr const char* kNoWorkQueueText = "The socket's work queue could not be started.";

    // Failure reasons of system errors.
    static constexpr const char* kSocketFailedText = "Error in socket() function";
    static constexpr const char* kNonBlockingFailedText =
        "Error enabling non-blocking IO on socket (fcntl)";
    static constexpr const char* kReuseAddressFailedText =
        "Error enabling address reuse (setsockopt)";
    // Linux has no per-socket switch for the broken-pipe signal; every send passes
    // MSG_NOSIGNAL instead, so this text is never reported.
    static constexpr const char* kNoSigPipeFailedText = "Error disabling sigpipe (setsockopt)";
    static constexpr const char* kBindFailedText = "Error in bind() function";
    static constexpr const char* kSetSockOptFailedText = "Error in setsockopt() function";
    static constexpr const char* kSendFailedText = "Error in send() function.";
    static constexpr const char* kRecvFromFailedText = "Error in recvfrom() function";

    // An endpoint with no sockets yet. Neither pointer is owned. The delegate queue
    // must outlive the endpoint and every callback queued on it (the main queue does).
    UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue);
    // The phone platform's spelling of the constructor.
    static std::unique_ptr<UdpEndpoint> initWithDelegate(UdpEndpointDelegate* delegate,
                                                         DispatchQueue* delegateQueue);
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // nullptr stops callbacks (the delegate queue keeps its place).
    void setDelegate(UdpEndpointDelegate* delegate);
    UdpEndpointDelegate* delegate() const;
    DispatchQueue* delegateQueue() const { return delegateQueue_; }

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
    struct Delivery;
    struct Worker;

    DispatchQueue* const delegateQueue_;
    std::shared_ptr<Delivery> delivery_;
    std::unique_ptr<Worker> worker_;
};
