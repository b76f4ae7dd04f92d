/*
 * Writes an upload's records to a dump file, choosing the folder first: the executable's folder
 * unless it resolves to one of the install folders, else a subfolder of the XDG cache base,
 * created with mode 0700 when missing. Open closes any earlier file, resets the failure state,
 * then tries the program folder and the cache in turn, keeping each attempt's reason for a single
 * log line. Append writes each record fully, retrying partial and interrupted writes. After the
 * first failure it cuts the file back to its last whole record and drops every later record. Close
 * and the destructor release the descriptor.
 */
#include "pctool/shell/logic_dump.h"

#include "common/folders.h"
#include "common/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTag = "shell.logic_dump";
constexpr const char* kFilePrefix = "temp";
constexpr const char* kCacheSubfolder = "zelkor";
constexpr mode_t kFileMode = 0644;
// The cache is the user's own: others need not read what the boards hold.
constexpr mode_t kFolderMode = 0700;

} // namespace

LogicDump::~LogicDump() {
    Close();
}

std::string LogicDump::ExecutableFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminating null, so the result is built from the returned length. A result
    // of zero is treated as failure, like -1.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        common::logLine(kTag, "cannot find the program's folder: %s", std::strerror(errno));
        return "";
    }
    const std::string exe(buffer, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    // For "/opt/app/zelkor" the slash is at 8, giving "/opt/app". For "/zelkor" the slash is at 0,
    // so "/" is kept rather than an empty string, which would mean "not found".
    return slash == std::string::npos ? std::string() : exe.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> LogicDump::InstalledFolders() {
    return {ZELKOR_INSTALLED_BINDIR, ZELKOR_PACKAGED_BINDIR};
}

std::string LogicDump::FolderBesideProgram(const std::string& executableFolder,
                                           const std::vector<std::string>& installedFolders) {
    if (executableFolder.empty()) {
        return "";
    }
    // Compared as the file system sees them: /bin and /usr/bin are one folder on Debian.
    char resolvedExe[PATH_MAX];
    // An unresolvable folder is returned unchanged; Create then finds out whether a file can be
    // made there.
    if (::realpath(executableFolder.c_str(), resolvedExe) == nullptr) {
        return executableFolder;
    }
    for (const auto& installed : installedFolders) {
        char resolvedInstalled[PATH_MAX];
        if (::realpath(installed.c_str(), resolvedInstalled) != nullptr &&
            std::strcmp(resolvedExe, resolvedInstalled) == 0) {
            // An empty result makes Open skip the program folder and go straight to the cache.
            return "";
        }
    }
    return executableFolder;
}

std::string LogicDump::CacheFolder() {
    const std::string base = common::xdgBaseFolder("XDG_CACHE_HOME", ".cache");
    return base.empty() ? base : base + "/" + kCacheSubfolder;
}

bool LogicDump::Create(const std::string& path, std::string& reason) {
    // Tried, not asked (access()): for root every folder looks writable, /proc included.
    // A link planted under the dump's name is not followed: truncating whatever it points
    // at would destroy another file.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (m_fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    return true;
}

bool LogicDump::Open(int deviceIndex, const std::string& programFolder) {
    // Resetting m_failed and m_whole keeps a failure or byte count from an earlier upload from
    // carrying into this one.
    Close();
    m_failed = false;
    m_whole = 0;
    const std::string name = kFilePrefix + std::to_string(deviceIndex);
    // This text stays as the reason whenever programFolder is empty, since Create is then never
    // called to overwrite it.
    std::string besideProgram =
        "the program runs from the folder it was installed to, or none was found";
    if (!programFolder.empty() && Create(programFolder + "/" + name, besideProgram)) {
        return true;
    }
    const std::string cache = CacheFolder();
    std::string inCache = "no cache folder ($XDG_CACHE_HOME and $HOME unset)";
    if (!cache.empty()) {
        if (!common::makeFolders(cache, kFolderMode)) {
            inCache = cache + ": " + std::strerror(errno);
        } else if (Create(cache + "/" + name, inCache)) {
            common::logLine(kTag, "dump beside the program not possible (%s); writing %s",
                            besideProgram.c_str(), m_path.c_str());
            return true;
        }
    }
    common::logLine(kTag, "no dump of the upload: %s; %s", besideProgram.c_str(), inCache.c_str());
    return false;
}

void LogicDump::Append(const LogicRecord& record) {
    if (m_fd < 0 || m_failed) {
        return;
    }
    const std::uint8_t* data = record.bytes.data();
    std::size_t left = record.bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, left);
        // An interrupted write is simply retried; nothing was written.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write also counts as failure, or the loop could spin forever.
        if (n <= 0) {
            // Once: a full disk would otherwise say so for every record.
            common::logLine(kTag, "writing %s failed: %s; the rest of the upload is not dumped",
                            m_path.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
            m_failed = true;
            // The file holds whole records only: a part of one would read as another.
            if (::ftruncate(m_fd, m_whole) != 0) {
                common::logLine(kTag, "cutting %s back to its whole records failed: %s",
                                m_path.c_str(), std::strerror(errno));
            }
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Counted only after the whole record is out, so m_whole always marks a record boundary.
    m_whole += static_cast<off_t>(record.bytes.size());
}

void LogicDump::Close() {
    if (m_fd >= 0) {
        if (::close(m_fd) != 0) {
            common::logLine(kTag, "closing %s failed: %s", m_path.c_str(), std::strerror(errno));
        }
        // Set to -1 even when close fails, so a later Close or the destructor never closes the
        // same descriptor again.
        m_fd = -1;
    }
}
