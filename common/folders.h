// Folders a program makes for its own files (a configuration or cache folder named by the
// XDG rules, which may not exist yet on a fresh account).
#pragma once

#include <string>
#include <sys/types.h>

namespace common {

// mkdir -p: every missing folder of `path`, each made with `mode`. False with errno set
// when one cannot be made.
bool makeFolders(const std::string& path, mode_t mode);

// A base folder of the XDG rules: $`variable` when it is an absolute path, else
// $HOME/`underHome` (unset, empty and relative values count as unset); "" when neither is
// known. E.g. xdgBaseFolder("XDG_CONFIG_HOME", ".config").
std::string xdgBaseFolder(const char* variable, const char* underHome);

} // namespace common
