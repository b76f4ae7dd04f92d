// Folders a program makes for its own files (a configuration or cache folder named by the
// XDG rules, which may not exist yet on a fresh account).
#pragma once

#include <string>
#include <sys/types.h>

namespace common {

// mkdir -p: every missing folder of `path`, each made with `mode`. False with errno set
// when one cannot be made.
bool makeFolders(const std::string& path, mode_t mode);

} // namespace common
