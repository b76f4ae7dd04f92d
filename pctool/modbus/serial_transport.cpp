#include "pctool/modbus/serial_transport.h"

#include "common/log.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace modbus {

namespace {

constexpr const char* kTag = "modbus-link";

// What one read takes of the bytes dropped before a request.
constexpr std::size_t kNoiseChunk = 64;

const char* kDefaultPort = "1";
const char* kSerialDevicePrefix = "/dev/ttyS";
const char* kDeviceFolder = "/dev/";

// What a user refused a port can do about it. Serial ports belong to a group (dialout
// on Debian) whose members may open them, so the text names that group and the command
// that joins it; group membership counts from the next login. A port its group may not
// open either (mode 0600, or a folder on the way that refuses) needs no group but the
// administrator.
std::string permissionAdvice(const std::string& path) {
    const std::string refused = "permission denied on " + path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return refused + ": " + std::strerror(errno);
    }
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return refused + ": not even its group may open it; ask the administrator for access";
    }
    std::string name = std::to_string(st.st_gid);
    group entry{};
    group* found = nullptr;
    std::vector<char> scratch(4096);
    if (::getgrgid_r(st.st_gid, &entry, scratch.data(), scratch.size(), &found) == 0 &&
        found != nullptr) {
        name = found->gr_name;
    }
    return refused + ": add the user to the group " + name + " (sudo usermod -aG " + name +
           " $USER), then log in again";
}

SerialOpenError classify(int err) {
    using E = SerialOpenError;
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: // a /dev/ttyS node without a UART behind it
        return E::NotFound;
    case EACCES:
    case EPERM:
        return E::PermissionDenied;
    case EBUSY:
        return E::Busy;
    default:
        return E::Other;
    }
}

std::string describe(SerialOpenError kind, int err, const std::string& path, int baud) {
    using E = SerialOpenError;
    switch (kind) {
    case E::None:
        return {};
    case E::NotFound:
        return err == ENOENT
                   ? "no such serial port: " + path
                   : "no serial port answers at " + path + " (" + std::strerror(err) + ")";
    case E::PermissionDenied:
        return permissionAdvice(path);
    case E::Busy:
        return "port in use: another program has " + path + " open";
    case E::Other:
        break;
    }
    if (err == ENOTTY) {
        return "not a serial port: " + path;
    }
    if (err == EINVAL) {
        return "unsupported baud rate " + std::to_string(baud) + " on " + path;
    }
    return path + ": " + std::strerror(err);
}

} // namespace

std::string serialDevicePath(const std::string& address) {
    const std::string port = address.empty() ? kDefaultPort : address;
    if (port.front() == '/') {
        return port;
    }
    const int number = std::atoi(port.c_str());
    if (number >= 1) {
        return kSerialDevicePrefix + std::to_string(number - 1);
    }
    // Not a port number: a device's own name ("ttyUSB0"), not the /dev/ttyS-1 the number
    // rule would make of it.
    return std::string(kDeviceFolder) + port;
}

SerialTransport::Opened SerialTransport::open(const std::string& address, int baud) {
    Opened result;
    const std::string path = serialDevicePath(address);
    auto transport = std::make_unique<SerialTransport>();
    const int err = transport->line_.open(path, baud);
    if (err != 0) {
        result.error = classify(err);
        result.errorText = describe(result.error, err, path, baud);
        common::logLine(kTag, "cannot open %s: %s", path.c_str(), result.errorText.c_str());
        return result;
    }
    result.transport = std::move(transport);
    return result;
}

int SerialTransport::send(const std::uint8_t* data, int length) {
    return line_.write(data, length);
}

int SerialTransport::receive(std::uint8_t* buffer, int length) {
    return line_.read(buffer, length);
}

void SerialTransport::keepFrameGap(Clock::time_point giveUpAt) {
    // Every byte on the line starts the interval again, also one nobody asked for: the
    // tail of a reply that came after the purge, or noise. Such bytes are read (so the
    // line knows when they came) and dropped, as the request's own purge would drop them.
    const auto gap = frameGap(line_.baud());
    std::array<std::uint8_t, kNoiseChunk> scratch{};
    int dropped = 0;
    for (;;) {
        const auto quietUntil = std::min(line_.lastActivity() + gap, giveUpAt);
        if (!line_.waitReadable(quietUntil)) {
            break;
        }
        const int n = line_.readQueued(scratch.data(), static_cast<int>(scratch.size()));
        if (n <= 0) {
            // A hang-up or an error that poll keeps reporting: no byte to restart the
            // interval, so it is slept out.
            std::this_thread::sleep_until(quietUntil);
            break;
        }
        dropped += n;
    }
    if (dropped > 0) {
        common::logLine(kTag, "dropped %d bytes that came on the line before a request", dropped);
    }
}

bool SerialTransport::waitReadable(Clock::time_point deadline) {
    return line_.waitReadable(deadline);
}

int SerialTransport::readQueued(std::uint8_t* buffer, int length) {
    return line_.readQueued(buffer, length);
}

int SerialTransport::finishComplete(std::uint8_t* buffer, int got, int length) {
    if (got < length) {
        const int more = line_.readQueued(buffer + got, length - got);
        if (more > 0) {
            got += more;
        }
    }
    line_.purge();
    return got;
}

int SerialTransport::finishAfterWait(std::uint8_t* buffer, int got, int length) {
    return line_.read(buffer, length, got);
}

} // namespace modbus
