#include "common/folders.h"

#include <cerrno>
#include <sys/stat.h>

namespace common {

bool makeFolders(const std::string& path, mode_t mode) {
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

} // namespace common
