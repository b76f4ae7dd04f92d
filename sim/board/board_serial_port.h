// The board's serial side: a pseudo-terminal the simulator creates, whose other end the
// tool opens like a serial port, or a real serial device. Either way one non-blocking
// descriptor that the server polls beside its sockets, in raw mode at 9600 8N1, the line
// settings of the real board.
//
// A pty master whose slave end nobody holds reports a hang-up on every poll() and EIO on
// every read, from the last close of the slave until the next open: a loop waiting on it
// would spin. So the port keeps a slave descriptor of its own open for its whole life and
// never reads it; the master then sees only the tool's bytes, whether the tool has the
// line open or not. The price: replies written while no tool has the line open wait in
// the line's input queue for the next one that opens it, as on a real port left unread.
#pragma once

#include "sim/support/unique_fd.h"

#include <optional>
#include <string>

namespace sim::board {

class BoardSerialPort {
public:
    static std::optional<BoardSerialPort> openPty(std::string& error);
    static std::optional<BoardSerialPort> openDevice(const std::string& path, std::string& error);

    int fd() const { return fd_.get(); }

    // The path the tool opens: "/dev/pts/7", or the device given.
    const std::string& path() const { return path_; }

private:
    BoardSerialPort(UniqueFd fd, UniqueFd keptSlave, std::string path)
        : fd_(std::move(fd)), keptSlave_(std::move(keptSlave)), path_(std::move(path)) {}

    UniqueFd fd_;
    UniqueFd keptSlave_; // pty only
    std::string path_;
};

} // namespace sim::board
