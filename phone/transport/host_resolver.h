// Host name lookups for the UDP endpoint, on a thread of their own. A name server that
// does not answer holds up this thread for the system resolver's own time limit, never
// the endpoint's socket work: datagrams keep arriving, and a send's time limit still
// fires while its host is being looked up.
//
// Lookups run one after another in the order they were asked for, which is also the
// order the endpoint sends in, so the lookup of the request at the head of the send
// queue is always the first one to run.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HostLookup {
    // 0 on success, otherwise a getaddrinfo error code (EAI_NONAME, EAI_AGAIN, ...).
    int status = 0;
    // In the resolver's order; the port is left at 0 for the caller to fill in.
    std::vector<sockaddr_storage> addresses;
};

// What turns a host text into addresses. The endpoint uses the system resolver; tests
// and simulations may put in one that answers from a table or takes its time.
using HostLookupFunction = std::function<HostLookup(const std::string& host)>;

// getaddrinfo for datagram addresses of either family. May block on the network.
HostLookup systemHostLookup(const std::string& host);

class HostResolver {
public:
    // Called on the resolver's thread once per lookup that was not cancelled first.
    using Completion = std::function<void(std::uint64_t id, HostLookup lookup)>;

    explicit HostResolver(Completion done);
    // Waits for a lookup in progress to end (at most the system resolver's time limit).
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    void setLookupFunction(HostLookupFunction lookup);

    // Queues a lookup; the thread is started by the first one.
    void resolve(std::uint64_t id, std::string host);
    // Drops queued lookups that have not started; one in progress still ends, and its
    // completion is still called, so the caller must recognise answers it no longer
    // wants.
    void cancel(std::uint64_t id);
    void cancelAll();

private:
    void run();

    const Completion done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::uint64_t, std::string>> pending_;
    HostLookupFunction lookup_;
    bool stopping_ = false;
    std::thread thread_;
};
