/*
 * Creates every missing folder along a path, one prefix at a time, and picks an XDG base folder
 * from the environment, falling back to a folder under $HOME.
 */
#include "common/folders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace common {

bool makeFolders(const std::string& path, mode_t mode) {
    // Each '/' after the first character, and the path's end, closes a prefix to create. For
    // "/a/b" that is "/a" then "/a/b". A prefix that already exists is not an error.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

std::string xdgBaseFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/" + underHome;
    }
    return "";
}

} // namespace common
