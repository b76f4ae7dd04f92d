// Owns one file descriptor and closes it exactly once. Every socket and the signal
// descriptor of the simulators live in one of these, so an early return on a failed
// start-up step neither leaks a descriptor nor closes one twice.
#pragma once

namespace sim {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the current descriptor (a failed close is logged) and takes `fd`.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

} // namespace sim
