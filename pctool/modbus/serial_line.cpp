#include "pctool/modbus/serial_line.h"

#include "common/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace modbus {

namespace {

constexpr const char* kTag = "serial-line";

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The read rule's three limits, as the boards' replies were timed against them.
constexpr auto kInterByteGap = 100ms;
constexpr auto kReadTotalConstant = 500ms;
constexpr auto kReadPerByte = 1ms;

// The tool asked its serial driver for 1024-byte receive and transmit queues. termios
// has no such setting: the kernel's tty buffers (4 KiB and more) already hold far more
// than the largest frame, 255 bytes.

speed_t termiosSpeed(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// Milliseconds for poll, rounded up: a wait rounded down to 0 would return at once and
// spin until the deadline.
int pollMs(Clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

} // namespace

std::chrono::microseconds frameGap(int baud) {
    if (baud <= 0) {
        return std::chrono::microseconds{0};
    }
    const double seconds = kFrameGapCharacters * kBitsPerCharacter / baud;
    return std::chrono::ceil<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

int SerialLine::open(const std::string& path, int baud) {
    close();
    const speed_t speed = termiosSpeed(baud);
    if (speed == B0) {
        return EINVAL;
    }
    // O_NONBLOCK only so that the open does not wait for carrier detect on a modem
    // line; it is cleared again below, since the read rule polls before every read.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const auto fail = [fd](int err) {
        ::close(fd);
        return err;
    };
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return fail(errno);
    }
    // Two masters on one line would take each other's replies. TIOCEXCL refuses
    // further opens (for all but root); the lock also catches a second open by root and
    // tells us the port is taken.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return fail(errno);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    // Reads are driven by poll; a read after poll takes what is there and returns.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // Like the tool's port set-up, a driver that refuses a setting does not fail the
    // open: the transactions show whether the board can be reached.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        common::logLine(kTag, "%s: cannot apply 8N1 at %d baud: %s", path.c_str(), baud,
                        std::strerror(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(errno);
    }
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    baud_ = baud;
    return 0;
}

void SerialLine::close() {
    if (fd_ < 0) {
        return;
    }
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

int SerialLine::write(const std::uint8_t* data, int length) {
    if (fd_ < 0 || length <= 0 || data == nullptr) {
        return 0;
    }
    // Pending line errors need no clearing before a write here: in raw mode without
    // INPCK the tty layer neither records nor reports framing or parity errors.
    //
    // A board that answered after the last read gave up has left its reply queued; read
    // now, it would pass for the answer to this request (a stale output word written
    // back switches other outputs). Only what comes after this request is its answer.
    if (::tcflush(fd_, TCIFLUSH) != 0) {
        common::logLine(kTag, "cannot discard queued input before a request: %s",
                        std::strerror(errno));
    }
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd_, data + written, static_cast<std::size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            common::logLine(kTag, "write failed after %d of %d bytes: %s", written, length,
                            n < 0 ? std::strerror(errno) : "nothing written");
            break;
        }
    }
    // The fixed wait after a request was timed from a write that returned once the
    // frame had left: at 9600 baud a 72-byte block frame takes 75 ms on the line, time
    // the board needs after the last byte, not before it.
    while (written > 0 && ::tcdrain(fd_) != 0) {
        if (errno != EINTR) {
            common::logLine(kTag, "cannot wait for the request to leave: %s", std::strerror(errno));
            break;
        }
    }
    if (written > 0) {
        lastActivity_ = Clock::now();
    }
    return written;
}

int SerialLine::read(std::uint8_t* buffer, int length, int got) {
    if (fd_ < 0 || (buffer == nullptr && length > 0)) {
        return 0;
    }
    const auto start = Clock::now();
    const auto totalDeadline = start + kReadTotalConstant + kReadPerByte * std::max(length, 0);
    // Bytes already there when the read began end it at a gap measured from its start,
    // as bytes queued before a ReadFile would.
    Clock::time_point lastByte = start;
    got = std::clamp(got, 0, std::max(length, 0));
    while (got < length) {
        const auto deadline =
            got == 0 ? totalDeadline : std::min(totalDeadline, lastByte + kInterByteGap);
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollMs(deadline - now));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if ((p.revents & POLLIN) == 0) {
            // Hang-up or error without data: nothing more will come in this read.
            break;
        }
        const ssize_t n = ::read(fd_, buffer + got, static_cast<std::size_t>(length - got));
        if (n > 0) {
            got += static_cast<int>(n);
            lastByte = Clock::now();
            lastActivity_ = lastByte;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // Whatever arrived beyond `length` is the rest of this reply, or noise: it must not
    // be taken for the start of the next one.
    purge();
    return got;
}

bool SerialLine::waitReadable(Clock::time_point deadline) const {
    if (fd_ < 0) {
        return false;
    }
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollMs(deadline - now));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // An error of poll itself is left to the read that follows to meet.
        return ready != 0;
    }
}

int SerialLine::readQueued(std::uint8_t* buffer, int length) {
    if (fd_ < 0 || length <= 0) {
        return 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        return -1;
    }
    if (ready < 0 || (p.revents & POLLIN) == 0) {
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(fd_, buffer, static_cast<std::size_t>(length));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        lastActivity_ = Clock::now();
        return static_cast<int>(n);
    }
    return 0;
}

void SerialLine::purge() {
    if (fd_ >= 0) {
        ::tcflush(fd_, TCIOFLUSH);
    }
}

} // namespace modbus
