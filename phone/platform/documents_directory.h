// Where the app keeps its own files (the two SQLite databases): the XDG data folder
// ($XDG_DATA_HOME/ampryx). When AMPRYX_DATA_DIR is set it names the folder instead, so
// tests and benchmarks never touch a user's real data.
#pragma once

#include <string>

// The folder, created when missing; a folder that cannot be created is logged and its
// path returned anyway, so that the caller's open fails and reports it.
std::string documentsDirectory();
