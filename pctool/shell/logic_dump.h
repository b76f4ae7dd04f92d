// The upload's dump file "temp<N>" (N the board's 1-based position in the device list):
// every record received, 64 bytes each in index order and nothing else, created or
// truncated by each upload and never read by the tool. Other programs look for it beside
// the executable, so it goes there when a file can be created there; an installed
// program's folder is usually read-only, and then it goes to $XDG_CACHE_HOME/zelkor
// (~/.cache/zelkor when unset). A dump that cannot be written is logged and never stops
// the upload. No Qt; used on the connection's worker.
#pragma once

#include "pctool/modbus/logic_record.h"

#include <string>
#include <sys/types.h>
#include <vector>

class LogicDump {
public:
    LogicDump() = default;
    ~LogicDump();
    LogicDump(const LogicDump&) = delete;
    LogicDump& operator=(const LogicDump&) = delete;

    // Creates (or truncates) temp<deviceIndex> in `programFolder`, else in the cache
    // folder (created when missing). False when neither would take it; both reasons are
    // logged with their paths.
    bool Open(int deviceIndex, const std::string& programFolder);
    // Appends one record; the first write error is logged, the rest of the upload's
    // records are not written.
    void Append(const LogicRecord& record);
    void Close();

    bool isOpen() const { return m_fd >= 0; }
    // The file written, "" when none.
    const std::string& path() const { return m_path; }

    // The folder of the running executable ("" when it cannot be found).
    static std::string ExecutableFolder();
    // The folder the dumps go beside the program in: the executable's, except when the
    // program runs from the folder it was installed to (/usr/bin), which is no place for a
    // user's files even where root could write them; then "" (the cache folder).
    static std::string
    FolderBesideProgram(const std::string& executableFolder = ExecutableFolder(),
                        const std::vector<std::string>& installedFolders = InstalledFolders());
    // Where `cmake --install` and the .deb put the program, fixed when it is built.
    static std::vector<std::string> InstalledFolders();
    // $XDG_CACHE_HOME/zelkor, or ~/.cache/zelkor ("" when neither is known).
    static std::string CacheFolder();

private:
    // Creates or truncates `path`; on failure the reason, for the log.
    bool Create(const std::string& path, std::string& reason);

    int m_fd = -1;
    std::string m_path;
    bool m_failed = false;
    // Bytes of the records written whole.
    off_t m_whole = 0;
};
