// Host name lookups for the UDP endpoint, on threads of their own. A name server that
// does not answer holds up only the lookup of that name: never the endpoint's socket
// work (datagrams keep arriving, a send's time limit still fires), never the lookups of
// other names, and never the endpoint's destruction.
//
// Sends to one name share one lookup, so a hung name costs one thread, not one per send.
// Different names are looked up side by side, on up to kMaxLookupThreads threads that
// are started as needed and wait for more work until the resolver goes. Answers come in
// the order the lookups end; the endpoint matches them to its requests by id and still
// sends in the order the requests were made.
//
// Destroying the resolver returns at once. A lookup still inside the lookup function is
// abandoned: its thread is detached, owns everything it still touches, delivers nothing
// and ends by itself when the function returns (at the latest after the system
// resolver's own time limit).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HostLookup {
    // 0 on success, otherwise a getaddrinfo error code (EAI_NONAME, EAI_AGAIN, ...).
    int status = 0;
    // In the resolver's order; the port is left at 0 for the caller to fill in.
    std::vector<sockaddr_storage> addresses;
};

// What turns a host text into addresses. The endpoint uses the system resolver; tests
// and simulations may put in one that answers from a table or takes its time. It may
// still be running after the resolver is gone, so it must own what it uses.
using HostLookupFunction = std::function<HostLookup(const std::string& host)>;

// getaddrinfo for datagram addresses of either family. May block on the network.
HostLookup systemHostLookup(const std::string& host);

class HostResolver {
public:
    // Called on a lookup thread, once per id that was neither cancelled nor abandoned
    // before its lookup ended. Never called once the resolver's destructor has begun.
    using Completion = std::function<void(std::uint64_t id, HostLookup lookup)>;

    // Names looked up at the same time. More wait for a thread to come free; a few hung
    // names must not grow the process without bound.
    static constexpr std::size_t kMaxLookupThreads = 4;

    explicit HostResolver(Completion done);
    // Returns at once; see above for a lookup in progress.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // Lookups that have already started keep the function they started with.
    void setLookupFunction(HostLookupFunction lookup);

    // Looks `host` up for request `id`, or joins a lookup of the same name that is
    // already queued or running.
    void resolve(std::uint64_t id, std::string host);
    // The answer for `id` goes nowhere; a lookup no request waits for any more is
    // dropped if it has not started, and left to end by itself if it has.
    void cancel(std::uint64_t id);
    void cancelAll();

private:
    struct Shared;

    // Owned jointly with the lookup threads, so that an abandoned one outlives the
    // resolver safely.
    std::shared_ptr<Shared> shared_;
};
