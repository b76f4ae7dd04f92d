/*
 * Starts a body on a std::thread that first names itself with the name cut by systemName();
 * join(), used by the destructor and by move assignment, joins only from another thread.
 */
#include "phone/provisioning/named_thread.h"

#include "common/log.h"

#include <pthread.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kTag = "provisioning.named_thread";

} // namespace

NamedThread::NamedThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    std::string systemName = NamedThread::systemName(name_);
    // The cut name is made here and moved into the thread, which names itself; a naming failure is
    // only logged and the body still runs.
    thread_ = std::thread([systemName = std::move(systemName), body = std::move(body)] {
        if (int rc = pthread_setname_np(pthread_self(), systemName.c_str()); rc != 0) {
            common::logLine(kTag, "cannot name thread \"%s\": %s", systemName.c_str(),
                            std::strerror(rc));
        }
        body();
    });
}

NamedThread::~NamedThread() {
    join();
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // Joined first: assigning over a joinable std::thread would call std::terminate.
        join();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

bool NamedThread::isCurrent() const {
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void NamedThread::join() {
    if (thread_.joinable() && !isCurrent()) {
        thread_.join();
    }
}

std::string NamedThread::systemName(const std::string& name) {
    if (name.size() <= kSystemNameLimit) {
        return name;
    }
    // E.g. "sendDiscoverPacket thread" (25 bytes, all ASCII) becomes "sendDiscoverPac".
    std::size_t cut = kSystemNameLimit;
    // Back up over continuation bytes so the cut falls before a character, not in it.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut);
}

std::string NamedThread::currentSystemName() {
    // Zeroed, with room for the 15 bytes and the terminating zero.
    std::array<char, kSystemNameLimit + 1> buffer{};
    if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) {
        return "";
    }
    return buffer.data();
}
