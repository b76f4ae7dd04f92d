/*
 * A negative value owns nothing, so resetting an empty holder closes nothing, and the new
 * descriptor is stored even if closing failed.
 */
#include "sim/support/unique_fd.h"

#include "common/log.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sim {

namespace {
constexpr const char* kTag = "unique-fd";
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && ::close(fd_) != 0) {
        common::logLine(kTag, "close(%d) failed: %s", fd_, std::strerror(errno));
    }
    fd_ = fd;
}

} // namespace sim
