#include "sim/board/board_serial_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim::board {

namespace {

// The real board's line: 9600 baud, 8 data bits, no parity, 1 stop bit. Raw: no echo, no
// line editing, no CR/LF translation, since every byte value is data.
constexpr speed_t kBaudRate = B9600;

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool makeRaw(int fd, const std::string& path, std::string& error) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error = failure("tcgetattr " + path);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    if (::cfsetispeed(&tio, kBaudRate) != 0 || ::cfsetospeed(&tio, kBaudRate) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = failure("tcsetattr " + path);
        return false;
    }
    return true;
}

} // namespace

std::optional<BoardSerialPort> BoardSerialPort::openPty(std::string& error) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid()) {
        error = failure("posix_openpt");
        return std::nullopt;
    }
    char name[PATH_MAX] = {};
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0) {
        error = failure("preparing the pty");
        return std::nullopt;
    }
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        error = failure("fcntl(O_NONBLOCK) on the pty");
        return std::nullopt;
    }
    const std::string path = name;
    UniqueFd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!slave.valid()) {
        error = failure("open " + path);
        return std::nullopt;
    }
    // The line discipline sits on the slave side: left cooked, it would echo our own
    // replies back to us as requests and eat 0x0D, 0x11, 0x13 and friends.
    if (!makeRaw(slave.get(), path, error)) {
        return std::nullopt;
    }
    return BoardSerialPort(std::move(master), std::move(slave), path);
}

std::optional<BoardSerialPort> BoardSerialPort::openDevice(const std::string& path,
                                                           std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        error = failure("open " + path);
        return std::nullopt;
    }
    if (!makeRaw(fd.get(), path, error)) {
        return std::nullopt;
    }
    // Whatever sat in the line's buffers belongs to no request of ours.
    if (::tcflush(fd.get(), TCIOFLUSH) != 0) {
        error = failure("tcflush " + path);
        return std::nullopt;
    }
    return BoardSerialPort(std::move(fd), UniqueFd(), path);
}

} // namespace sim::board
