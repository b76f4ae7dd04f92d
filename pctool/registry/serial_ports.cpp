/*
 * Gathers the serial device paths to offer by listing a device folder and its by-id subfolder,
 * then sorts them in natural order. USB and ACM names are kept outright, while on-board names are
 * kept only when sysfs reports a UART type for them. The helpers in the unnamed namespace each do
 * one step, and ListSerialPorts calls them in turn. A folder that cannot be opened adds nothing,
 * so a missing by-id folder just gives a shorter list.
 */
#include "pctool/registry/serial_ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace {

constexpr const char* kUsbPrefix = "ttyUSB";
constexpr const char* kAcmPrefix = "ttyACM";
constexpr const char* kOnBoardPrefix = "ttyS";
constexpr const char* kByIdFolder = "/serial/by-id";

bool startsWith(const std::string& s, const char* prefix) {
    // rfind starting at position 0 can only match at index 0, so this tests the prefix without
    // searching the rest of the string.
    return s.rfind(prefix, 0) == 0;
}

// Names come back in readdir order, unsorted, with "." and ".." dropped; an unopenable folder
// gives an empty vector.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

// The kernel makes ttyS0..ttyS31 on every PC; only those with a UART behind them have a
// type other than 0 ("unknown"). Read from sysfs, so no port is opened to find out.
bool hasUart(const std::string& sysTtyRoot, const std::string& name) {
    std::ifstream type(sysTtyRoot + "/" + name + "/type");
    int value = 0;
    // A missing file or non-numeric text fails the read and counts as no UART, so a type of 4
    // gives true while a type of 0 gives false.
    return static_cast<bool>(type >> value) && value != 0;
}

// Text order, except that runs of digits compare as numbers.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) {
                ++ie;
            }
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) {
                ++je;
            }
            const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Leading zeros are stripped so that "007" and "7" compare as the same value. An
            // all-zero run becomes "", which sorts before any nonzero run.
            const auto va = na.find_first_not_of('0'), vb = nb.find_first_not_of('0');
            const std::string sa = va == std::string::npos ? "" : na.substr(va);
            const std::string sb = vb == std::string::npos ? "" : nb.substr(vb);
            // After stripping, the shorter digit run is the smaller number: "2" against "10" has
            // sizes 1 and 2, so ttyS2 sorts before ttyS10.
            if (sa.size() != sb.size()) {
                return sa.size() < sb.size();
            }
            if (sa != sb) {
                return sa < sb;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // When one side runs out, the one with fewer characters left is less, so "ttyUSB" sorts before
    // "ttyUSB0".
    return a.size() - i < b.size() - j;
}

} // namespace

std::vector<std::string> ListSerialPorts(const std::string& devRoot,
                                         const std::string& sysTtyRoot) {
    std::vector<std::string> ports;
    for (const auto& name : entries(devRoot)) {
        // Short-circuiting means sysfs is read only for names with the on-board prefix.
        if (startsWith(name, kUsbPrefix) || startsWith(name, kAcmPrefix) ||
            (startsWith(name, kOnBoardPrefix) && hasUart(sysTtyRoot, name))) {
            ports.push_back(devRoot + "/" + name);
        }
    }
    const std::string byId = devRoot + kByIdFolder;
    // By-id links are added unfiltered, so the same adapter can appear both here and as a ttyUSB
    // path.
    for (const auto& name : entries(byId)) {
        ports.push_back(byId + "/" + name);
    }
    // Whole paths are compared, so "/dev/serial/by-id/..." sorts before every "/dev/tty..." entry
    // because 's' comes before 't'.
    std::sort(ports.begin(), ports.end(), naturalLess);
    return ports;
}
