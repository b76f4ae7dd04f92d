#include "bench/reference_master.h"

#include "pctool/modbus/modbus_frames.h"

#include "common/crc16_modbus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

constexpr int kBaud = 9600;
// An RTU character is 11 bits on the line (start, 8 data, parity or a second stop bit,
// stop), and a frame ends after 3.5 characters of silence: about 4 ms at 9600 baud.
constexpr double kBitsPerCharacter = 11;
constexpr double kInterFrameCharacters = 3.5;
constexpr auto kInterFrameGap = std::chrono::microseconds(
    static_cast<long long>(kInterFrameCharacters * kBitsPerCharacter * 1e6 / kBaud + 0.5));

// slave, function, byte count, data, CRC low, CRC high.
constexpr std::size_t kReplyOverhead = 5;
// slave, function | 0x80, exception code, CRC low, CRC high.
constexpr std::size_t kExceptionReplySize = 5;
constexpr std::uint8_t kExceptionFlag = 0x80;
// The most registers one 0x03 request may ask for.
constexpr std::uint16_t kMaxReadCount = 125;

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// poll's timeout in whole milliseconds, rounded up so that a wait never returns early and
// spins on a remainder below one millisecond.
int pollMs(ReferenceMaster::Clock::duration left) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
}

} // namespace

bool ReferenceMaster::openTcp(const std::string& host, int port, std::string& error) {
    close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address and port: " + host + ":" + std::to_string(port);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("socket");
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = systemError("connect");
        ::close(fd);
        return false;
    }
    // Each request is one small write answered before the next: Nagle's algorithm could
    // only hold a request back.
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        error = systemError("TCP_NODELAY");
        ::close(fd);
        return false;
    }
    fd_ = fd;
    serial_ = false;
    return true;
}

bool ReferenceMaster::openSerial(const std::string& path, std::string& error) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(path.c_str());
        return false;
    }
    // A second master on the line would take this one's replies.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        error = systemError("TIOCEXCL");
        ::close(fd);
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error = systemError("tcgetattr");
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // Reads are driven by poll: a read takes what is there and returns.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = systemError("setting 9600 8N1");
        ::close(fd);
        return false;
    }
    // Whatever a board sent before anyone listened answers no request of ours.
    if (::tcflush(fd, TCIOFLUSH) != 0) {
        error = systemError("tcflush");
        ::close(fd);
        return false;
    }
    fd_ = fd;
    serial_ = true;
    lineQuietFrom_ = Clock::time_point{};
    return true;
}

void ReferenceMaster::close() {
    if (fd_ >= 0) {
        // The exclusive claim outlives this descriptor while another holds the line open
        // (the simulator keeps its pty's slave side): without this, the next master to
        // open the line would be refused.
        if (serial_) {
            ::ioctl(fd_, TIOCNXCL);
        }
        ::close(fd_);
        fd_ = -1;
    }
}

bool ReferenceMaster::writeAll(const std::uint8_t* data, std::size_t length, std::string& error) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = systemError("write");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReferenceMaster::readFrame(std::uint8_t* frame, std::size_t expected,
                                       std::uint8_t function, Clock::time_point deadline,
                                       std::string& error) {
    std::size_t have = 0;
    while (have < expected) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollMs(deadline - Clock::now()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            error = systemError("poll");
            return have;
        }
        if (ready == 0) {
            error = "no complete reply within " + std::to_string(timeout_.count()) + " ms (" +
                    std::to_string(have) + " of " + std::to_string(expected) + " bytes)";
            return have;
        }
        const ssize_t n = ::read(fd_, frame + have, expected - have);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            error = systemError("read");
            return have;
        }
        if (n == 0) {
            // A TCP peer that closed, or a line that hung up. A serial read that finds
            // nothing without a hang-up is no end: go round again.
            if (!serial_ || (p.revents & (POLLHUP | POLLERR)) != 0) {
                error = serial_ ? "the line hung up" : "the board closed the connection";
                return have;
            }
            continue;
        }
        have += static_cast<std::size_t>(n);
        if (serial_) {
            lineQuietFrom_ = Clock::now();
        }
        // A refusal is shorter than the data reply: once the function byte says so, the
        // frame ends after the exception code and its CRC.
        if (have >= 2 && frame[1] == (function | kExceptionFlag)) {
            expected = kExceptionReplySize;
        }
    }
    return have;
}

ReferenceMaster::Result ReferenceMaster::readHoldingRegisters(std::uint8_t slave,
                                                              std::uint16_t start,
                                                              std::uint16_t count,
                                                              std::uint8_t* out) {
    Result r;
    if (fd_ < 0) {
        r.error = "not open";
        return r;
    }
    if (count == 0 || count > kMaxReadCount) {
        r.error = "register count out of range 1.." + std::to_string(kMaxReadCount);
        return r;
    }
    std::array<std::uint8_t, modbus::kReadRequestSize> request{};
    const std::size_t requestLength = modbus::buildReadRequest(request.data(), slave, start, count);
    if (serial_) {
        if (lineQuietFrom_ != Clock::time_point{}) {
            std::this_thread::sleep_until(lineQuietFrom_ + kInterFrameGap);
        }
        // Bytes that came after the last frame (noise, a late or overlong reply) answer
        // no request of ours and would be read as the start of the next reply.
        if (::tcflush(fd_, TCIFLUSH) != 0) {
            r.error = systemError("tcflush");
            return r;
        }
    }

    const auto begin = Clock::now();
    if (!writeAll(request.data(), requestLength, r.error)) {
        r.time = Clock::now() - begin;
        return r;
    }
    std::array<std::uint8_t, modbus::kReplyBufferSize> reply{};
    const std::size_t expected = kReplyOverhead + 2 * static_cast<std::size_t>(count);
    const std::size_t got =
        readFrame(reply.data(), expected, modbus::kReadHoldingRegisters, begin + timeout_, r.error);
    const bool exception =
        got == kExceptionReplySize && reply[1] == (modbus::kReadHoldingRegisters | kExceptionFlag);
    if (r.error.empty()) {
        if (!common::checkCrc16Modbus(reply.data(), got)) {
            r.error = "reply CRC wrong";
        } else if (reply[0] != slave) {
            r.error = "reply from slave " + std::to_string(reply[0]);
        } else if (exception) {
            r.exceptionCode = reply[2];
            r.error = "exception " + std::to_string(reply[2]);
        } else if (reply[1] != modbus::kReadHoldingRegisters || reply[2] != 2 * count) {
            r.error = "reply is not the answer to this read";
        } else {
            r.dataBytes = 2 * static_cast<std::size_t>(count);
            std::copy_n(reply.begin() + 3, r.dataBytes, out);
            r.ok = true;
        }
    }
    r.time = Clock::now() - begin;
    return r;
}
