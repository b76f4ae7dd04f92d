// A std::thread that carries a name, for code below the Qt layer (the one-key
// transmitter). The system keeps at most 15 bytes of a thread's name, so the OS sees the
// name cut to that length while name() keeps it whole for logs and for callers that
// report it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

class NamedThread {
public:
    // What pthread_setname_np accepts on Linux, without the terminating zero.
    static constexpr std::size_t kSystemNameLimit = 15;

    NamedThread() = default;
    // Starts `body` on a new thread called `name`.
    NamedThread(std::string name, std::function<void()> body);
    // Joins a thread still running: a named thread never outlives its owner.
    ~NamedThread();
    NamedThread(NamedThread&& other) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    const std::string& name() const { return name_; }
    bool joinable() const { return thread_.joinable(); }
    // True when called on this thread itself (joining then would deadlock).
    bool isCurrent() const;
    void join();

    // `name` cut to what the system keeps, never inside a UTF-8 sequence.
    static std::string systemName(const std::string& name);
    // The current thread's name as the system has it; "" when it cannot be read.
    static std::string currentSystemName();

private:
    std::string name_;
    std::thread thread_;
};
