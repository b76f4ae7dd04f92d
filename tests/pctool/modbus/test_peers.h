// Far ends for the Modbus tests, header-only:
// - Pty: a pseudo-terminal whose slave path the link opens as its serial port; the test
//   writes and reads the master side directly.
// - ScriptedBoard: a stand-in board over TCP (127.0.0.1, a port the system picks) or over
//   a pty. It cuts the byte stream into the frames the tool sends, keeps every one, and
//   answers each with whatever the test's responder returns: bytes (perhaps in two parts,
//   the second some time after the first), silence, or a hang-up.
#pragma once

#include "common/crc16_modbus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace peers {

using Bytes = std::vector<std::uint8_t>;

// "01 03 00 10" -> {0x01, 0x03, 0x00, 0x10}
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
    }
    return out;
}

// A 0x03 reply carrying `data`, sealed with its CRC.
inline Bytes readReply(std::uint8_t slave, const Bytes& data) {
    // Grown from a reserved buffer: inserting into a vector made from a 3-byte list trips
    // a false out-of-bounds warning in g++ 12 at -O2.
    Bytes out;
    out.reserve(data.size() + 5);
    out.push_back(slave);
    out.push_back(0x03);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + 2);
    common::storeCrc16Modbus(out.data(), out.size() - 2);
    return out;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        path_ = ::ptsname(master_);
        // Held open so the master does not report a hang-up while the link has the
        // slave closed. It never reads: the link is the slave's only reader.
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (keep_ >= 0 && ::tcgetattr(keep_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(keep_, TCSANOW, &tio);
        }
    }
    ~Pty() {
        if (keep_ >= 0) {
            ::close(keep_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && keep_ >= 0; }
    const std::string& path() const { return path_; }
    int master() const { return master_; }

    void write(const Bytes& bytes) const {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        (void)n;
    }
    // Everything the link writes within `window`.
    Bytes read(std::chrono::milliseconds window) const {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return out;
            }
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & POLLIN) == 0) {
                return out;
            }
            std::uint8_t buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                return out;
            }
            out.insert(out.end(), buf, buf + n);
        }
    }

private:
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
};

class ScriptedBoard {
public:
    struct Reply {
        Bytes bytes;
        bool hangUp = false; // close the connection instead of answering
        Bytes rest;          // more of the reply, `restAfter` after `bytes`
        std::chrono::milliseconds restAfter{0};
    };
    using Responder = std::function<Reply(const Bytes& request)>;

    static Reply answer(Bytes bytes) {
        Reply r;
        r.bytes = std::move(bytes);
        return r;
    }
    static Reply silence() { return {}; }
    static Reply hangUp() {
        Reply r;
        r.hangUp = true;
        return r;
    }

    enum class Transport { Tcp, Serial };

    ScriptedBoard(Transport transport, Responder responder)
        : transport_(transport), responder_(std::move(responder)) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            return;
        }
        if (transport_ == Transport::Serial) {
            pty_ = std::make_unique<Pty>();
        } else {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::listen(listener_, 1) != 0 ||
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
                return;
            }
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedBoard() { finish(); }
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;

    int port() const { return port_; }
    const std::string& serialPath() const { return pty_->path(); }

    // Stops the board and returns every frame it received, in order. Bytes the link has
    // written by now are already queued at this end, so none is missed.
    std::vector<Bytes> finish() {
        if (thread_.joinable()) {
            char stop = 1;
            ssize_t n = ::write(wake_[1], &stop, 1);
            (void)n;
            thread_.join();
            closeFd(connection_);
            closeFd(listener_);
            closeFd(wake_[0]);
            closeFd(wake_[1]);
        }
        return requests();
    }

    std::vector<Bytes> requests() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

    // True once the board has written `n` replies, late ones included.
    bool waitForReplies(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return replied_.wait_for(hold, limit, [this, n] { return replies_ >= n; });
    }

    // True once the link's side of the TCP connection has been closed or shut down.
    bool waitForClientClose(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return closed_.wait_for(hold, limit, [this] { return clientClosed_; });
    }

private:
    static void closeFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // The length of the frame that starts `pending`, once enough of it is there to tell.
    static std::size_t frameLength(const Bytes& pending) {
        if (pending.size() < 2) {
            return 0;
        }
        if ((pending[0] == 0xAA && pending[1] == 0x55) ||
            (pending[0] == 0x55 && pending[1] == 0xAA)) {
            return 72;
        }
        switch (pending[1]) {
        case 0x50:
            return 7;
        case 0x10:
            return 14;
        default:
            return 8;
        }
    }

    void run() {
        int fd = -1;
        if (transport_ == Transport::Serial) {
            fd = pty_->master();
        }
        Bytes pending;
        for (;;) {
            pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd >= 0 ? fd : listener_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                return;
            }
            const bool stopping = (p[0].revents & POLLIN) != 0;
            if (fd < 0) {
                if (stopping) {
                    return;
                }
                if ((p[1].revents & POLLIN) != 0) {
                    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    fd = connection_;
                }
                continue;
            }
            if (!drain(fd, pending, stopping)) {
                return;
            }
            if (stopping) {
                return;
            }
        }
    }

    // Reads what is there, answers every complete frame; false when the stream ended.
    bool drain(int fd, Bytes& pending, bool stopping) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 0);
            if (ready <= 0) {
                if (stopping && !pending.empty()) {
                    keep(pending);
                    pending.clear();
                }
                return true;
            }
            std::uint8_t buf[512];
            const ssize_t n = (p.revents & POLLIN) != 0 ? ::read(fd, buf, sizeof buf) : 0;
            if (n <= 0) {
                {
                    const std::lock_guard<std::mutex> hold(mutex_);
                    if (transport_ == Transport::Tcp) {
                        closeFd(connection_);
                    }
                    clientClosed_ = true;
                    if (!pending.empty()) {
                        requests_.push_back(pending);
                    }
                }
                closed_.notify_all();
                return false;
            }
            pending.insert(pending.end(), buf, buf + n);
            std::size_t length;
            while ((length = frameLength(pending)) != 0 && pending.size() >= length) {
                const Bytes frame(pending.begin(), pending.begin() + static_cast<long>(length));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
                keep(frame);
                const Reply reply = responder_(frame);
                if (reply.hangUp) {
                    const std::lock_guard<std::mutex> hold(mutex_);
                    closeFd(connection_);
                    return false;
                }
                if (!reply.bytes.empty()) {
                    ssize_t w = ::write(fd, reply.bytes.data(), reply.bytes.size());
                    if (!reply.rest.empty()) {
                        std::this_thread::sleep_for(reply.restAfter);
                        w = ::write(fd, reply.rest.data(), reply.rest.size());
                    }
                    (void)w;
                    {
                        const std::lock_guard<std::mutex> hold(mutex_);
                        ++replies_;
                    }
                    replied_.notify_all();
                }
            }
        }
    }

    void keep(const Bytes& frame) {
        const std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(frame);
    }

    Transport transport_;
    Responder responder_;
    std::unique_ptr<Pty> pty_;
    int wake_[2] = {-1, -1};
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    bool clientClosed_ = false;
    std::condition_variable closed_;
    std::size_t replies_ = 0;
    std::condition_variable replied_;
    std::thread thread_;
};

} // namespace peers
