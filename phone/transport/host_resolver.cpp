#include "phone/transport/host_resolver.h"

#include "common/log.h"

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>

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

HostResolver::HostResolver(Completion done) : done_(std::move(done)), lookup_(systemHostLookup) {}

HostResolver::~HostResolver() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HostResolver::setLookupFunction(HostLookupFunction lookup) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lookup_ = lookup ? std::move(lookup) : HostLookupFunction(systemHostLookup);
}

void HostResolver::resolve(std::uint64_t id, std::string host) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        pending_.emplace_back(id, std::move(host));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
}

void HostResolver::cancel(std::uint64_t id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(pending_, [id](const auto& p) { return p.first == id; });
}

void HostResolver::cancelAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

void HostResolver::run() {
    pthread_setname_np(pthread_self(), kThreadName);
    for (;;) {
        std::pair<std::uint64_t, std::string> next;
        HostLookupFunction lookup;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
            lookup = lookup_;
        }
        HostLookup result = lookup(next.second);
        if (result.status != 0) {
            common::logLine(kTag, "cannot resolve \"%s\": %s", next.second.c_str(),
                            gai_strerror(result.status));
        }
        done_(next.first, std::move(result));
    }
}
