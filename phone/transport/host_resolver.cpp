#include "phone/transport/host_resolver.h"

#include "common/log.h"

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr const char* kTag = "HostResolver";
// At most 15 characters, the kernel's limit for a thread name.
constexpr const char* kThreadName = "UdpEndpointDns";

} // namespace

HostLookup systemHostLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // No AI_ADDRCONFIG: on a phone with only loopback up (or in a test namespace) it
    // would hide "localhost" and the literal addresses the app sends to.
    addrinfo* list = nullptr;
    HostLookup result;
    result.status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (result.status != 0) {
        return result;
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        result.addresses.push_back(address);
    }
    freeaddrinfo(list);
    return result;
}

// ---------------------------------------------------------------------------------
// Everything the lookup threads touch lives here, under one mutex.

struct HostResolver::Shared {
    struct Request {
        std::string host;
        std::vector<std::uint64_t> ids; // the requests waiting for this name
        bool running = false;
    };

    struct LookupThread {
        std::thread thread;
        // Inside the lookup function, which may take as long as a name server likes.
        // Otherwise the thread waits for work, or ends as soon as it sees `abandoned`.
        bool inLookup = false;
    };

    explicit Shared(Completion d) : done(std::move(d)), lookup(systemHostLookup) {}

    static void run(const std::shared_ptr<Shared>& self, LookupThread* me);

    std::size_t idleThreads() const {
        return static_cast<std::size_t>(std::count_if(threads.begin(), threads.end(),
                                                      [](const auto& t) { return !t.inLookup; }));
    }
    std::size_t waitingRequests() const {
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                      [](const auto& r) { return !r.running; }));
    }

    std::mutex mutex;
    std::condition_variable wake;
    Completion done; // emptied when the resolver goes
    HostLookupFunction lookup;
    // In the order asked. A running request stays where it is until its thread is done
    // with it, so the thread's iterator stays good.
    std::list<Request> requests;
    // Started as lookups need them, up to kMaxLookupThreads; each lives until the
    // resolver goes. A list, so that each thread's own entry stays where it is.
    std::list<LookupThread> threads;
    bool abandoned = false;
};

void HostResolver::Shared::run(const std::shared_ptr<Shared>& self, LookupThread* me) {
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock<std::mutex> lock(self->mutex);
    for (;;) {
        auto next = self->requests.end();
        self->wake.wait(lock, [&] {
            next = std::find_if(self->requests.begin(), self->requests.end(),
                                [](const Request& r) { return !r.running; });
            return self->abandoned || next != self->requests.end();
        });
        if (self->abandoned) {
            break;
        }
        next->running = true;
        me->inLookup = true;
        const std::string host = next->host;
        const HostLookupFunction lookup = self->lookup;
        lock.unlock();
        HostLookup result = lookup(host);
        lock.lock();
        me->inLookup = false;
        if (self->abandoned) {
            break; // nobody to tell; everything touched here is owned by `self`
        }
        if (result.status != 0) {
            common::logLine(kTag, "cannot resolve \"%s\": %s", host.c_str(),
                            gai_strerror(result.status));
        }
        // Under the lock: once the destructor holds it, no answer can go out any more.
        const std::vector<std::uint64_t> ids = std::move(next->ids);
        self->requests.erase(next);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            self->done(ids[i], i + 1 == ids.size() ? std::move(result) : result);
        }
    }
}

// ---------------------------------------------------------------------------------

HostResolver::HostResolver(Completion done) : shared_(std::make_shared<Shared>(std::move(done))) {}

HostResolver::~HostResolver() {
    std::vector<std::thread> idle;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->abandoned = true;
        shared_->done = nullptr;
        std::erase_if(shared_->requests, [](const Shared::Request& r) { return !r.running; });
        for (Shared::LookupThread& t : shared_->threads) {
            if (t.inLookup) {
                // The lookup may not return for seconds: the GUI thread does not wait for
                // it. The thread holds its own reference to everything it touches.
                t.thread.detach();
            } else {
                idle.push_back(std::move(t.thread));
            }
        }
    }
    shared_->wake.notify_all();
    // Waiting for work, or just started and not yet holding the lock: each sees
    // `abandoned` and ends at once.
    for (std::thread& t : idle) {
        t.join();
    }
}

void HostResolver::setLookupFunction(HostLookupFunction lookup) {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->lookup = lookup ? std::move(lookup) : HostLookupFunction(systemHostLookup);
}

void HostResolver::resolve(std::uint64_t id, std::string host) {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->abandoned) {
            return;
        }
        auto same = std::find_if(shared_->requests.begin(), shared_->requests.end(),
                                 [&](const Shared::Request& r) { return r.host == host; });
        if (same != shared_->requests.end()) {
            same->ids.push_back(id);
            return;
        }
        shared_->requests.push_back({std::move(host), {id}, false});
        if (shared_->idleThreads() < shared_->waitingRequests() &&
            shared_->threads.size() < kMaxLookupThreads) {
            Shared::LookupThread& t = shared_->threads.emplace_back();
            t.thread = std::thread(Shared::run, shared_, &t);
        }
    }
    shared_->wake.notify_one();
}

void HostResolver::cancel(std::uint64_t id) {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    for (auto r = shared_->requests.begin(); r != shared_->requests.end();) {
        std::erase(r->ids, id);
        if (r->ids.empty() && !r->running) {
            r = shared_->requests.erase(r);
        } else {
            ++r;
        }
    }
}

void HostResolver::cancelAll() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    std::erase_if(shared_->requests, [](const Shared::Request& r) { return !r.running; });
    for (Shared::Request& r : shared_->requests) {
        r.ids.clear();
    }
}
