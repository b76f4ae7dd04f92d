/*
 * Keeps an INI file in memory as its non-empty lines and rewrites the whole file on every change.
 * Load reads the raw bytes with POSIX calls, splits them on LF and drops a trailing CR. Lookups
 * walk the lines: a line starting with "[" after leading blanks opens a section, and the first "="
 * splits key from value. The setters edit the lines through PutEntry, then Save writes a temporary
 * file beside the real target, flushes it and renames it over the target. A failed Load sets
 * loadFailed_, and every Save then refuses until a Load succeeds.
 */
#include "pctool/registry/ini_file.h"

#include "common/log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTag = "registry.ini_file";
constexpr const char* kBlanks = " \t\r\n\v\f";
// The Windows tool writes CRLF; files from elsewhere may end lines in LF alone.
constexpr const char* kLineEnd = "\r\n";
// The name the constructor uses until SetFile or SetPath replaces the path.
constexpr const char* kPlaceholderName = "info.ini";

std::string trimLeft(const std::string& s) {
    const auto first = s.find_first_not_of(kBlanks);
    return first == std::string::npos ? std::string() : s.substr(first);
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool isHeader(const std::string& line) {
    const std::string t = trimLeft(line);
    return !t.empty() && t[0] == '[';
}

// For a header line: the text between the first "[" and the first "]" after it (or the
// end of the line), trimmed.
std::string headerName(const std::string& line) {
    const std::string t = trimLeft(line);
    // The search for "]" starts after the "[" at index 0, so close - 1 is the length of the name.
    // For example, "  [ PLC2 ]x" gives "PLC2", and "[PLC3" with no "]" gives "PLC3".
    const auto close = t.find(']', 1);
    return trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// For an entry line: the text before the first "=", trimmed; "" without "=".
std::string entryKey(const std::string& line) {
    // Only the first "=" splits the line, so a value may itself contain "=". For example, "a=b=c"
    // has key "a" and value "b=c".
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : trim(line.substr(0, eq));
}

std::string entryValue(const std::string& line) {
    const auto eq = line.find('=');
    // The value is left untrimmed here; GetString trims it when it returns the value.
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string workingDirectory() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        common::logLine(kTag, "cannot read the working directory: %s", std::strerror(errno));
        // When getcwd fails, paths built from this become relative, such as "./devconfig.ini".
        return ".";
    }
    return buffer;
}

std::string systemError(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte. An
    // EINTR retries without counting anything.
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A link is followed, so that a devconfig.ini kept elsewhere stays where it is and the
// link stays a link.
std::string saveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath resolves the whole chain of links. When it fails, as for a link whose target is
        // gone, the link's own path is returned.
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string target(real);
            std::free(real);
            return target;
        }
    }
    return path;
}

std::string folderOf(const std::string& path) {
    // For example, "devconfig.ini" gives ".", "/x.ini" gives "/", and "/a/b.ini" gives "/a".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Joined with the process id in the temporary name, so each Save in a process gets a new name.
std::atomic<unsigned> tempCounter{0};

} // namespace

CIniFile::CIniFile() : path_(workingDirectory() + "/" + kPlaceholderName) {}

void CIniFile::SetFile(const std::string& name) {
    path_ = workingDirectory() + "/" + name;
}

void CIniFile::SetPath(const std::string& path) {
    path_ = path;
}

bool CIniFile::Load() {
    // The lines are cleared first, so after a failed Load no earlier content remains to be saved.
    lines_.clear();
    lastError_.clear();
    loadFailed_ = false;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not a failure: there are no lines, loadFailed_ stays false, and the
        // next Save creates the file.
        if (errno == ENOENT) {
            return true;
        }
        loadFailed_ = true;
        lastError_ = systemError("cannot open", path_);
        common::logLine(kTag, "%s", lastError_.c_str());
        return false;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            loadFailed_ = true;
            lastError_ = systemError("cannot read", path_);
            common::logLine(kTag, "%s", lastError_.c_str());
            close(fd);
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);

    // For example, "a\r\n\r\nb" gives the lines "a" and "b". A last line without a newline is
    // kept. A line of blanks alone is kept, because only empty lines are dropped.
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines_.push_back(std::move(line));
        }
        start = end + 1;
    }
    return true;
}

bool CIniFile::Save() {
    lastError_.clear();
    if (loadFailed_) {
        lastError_ = path_ + " was not read, so it is not overwritten";
        common::logLine(kTag, "%s", lastError_.c_str());
        return false;
    }
    // Every line is written with CRLF, so a file with LF endings comes back with CRLF, and the
    // empty lines dropped by Load do not return.
    std::string content;
    for (const auto& line : lines_) {
        content += line;
        content += kLineEnd;
    }

    const std::string target = saveTarget(path_);
    const std::string folder = folderOf(target);
    // Hidden and unique per process and save, so two savers never share a temporary file.
    const std::string temp = folder + "/." + baseNameOf(target) + "." + std::to_string(getpid()) +
                             "." + std::to_string(tempCounter++) + ".tmp";
    // O_EXCL makes the open fail rather than reuse a file that already has this name. The 0666
    // mode is reduced by the umask.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        lastError_ = systemError("cannot create", temp);
        common::logLine(kTag, "%s", lastError_.c_str());
        return false;
    }
    const auto fail = [&](const char* what, const std::string& path) {
        lastError_ = systemError(what, path);
        common::logLine(kTag, "%s", lastError_.c_str());
        unlink(temp.c_str());
        return false;
    };
    // The replacement keeps the permissions of the file it replaces.
    struct stat st {};
    // When the target does not exist yet, stat fails and the temporary file keeps its
    // umask-reduced mode.
    if (stat(target.c_str(), &st) == 0 && fchmod(fd, st.st_mode & 07777) != 0) {
        close(fd);
        return fail("cannot set the permissions of", temp);
    }
    if (!writeAll(fd, content)) {
        close(fd);
        return fail("cannot write", temp);
    }
    if (fsync(fd) != 0) {
        close(fd);
        return fail("cannot flush", temp);
    }
    if (close(fd) != 0) {
        return fail("cannot close", temp);
    }
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        return fail("cannot replace", target);
    }
    // The rename itself is on disk only once the folder is.
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed folder flush is only logged. The file has already been replaced, so Save still
    // reports success.
    if (dirFd < 0 || fsync(dirFd) != 0) {
        common::logLine(kTag, "cannot flush the folder %s: %s", folder.c_str(),
                        std::strerror(errno));
    }
    if (dirFd >= 0) {
        close(dirFd);
    }
    return true;
}

std::string CIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    bool inSection = false;
    for (const auto& line : lines_) {
        if (trim(line).empty()) {
            continue;
        }
        if (isHeader(line)) {
            // The scan stops at the first header after the matching section, so a later section
            // with the same name is never searched. Entries above the first header are never
            // found.
            if (inSection) {
                return defaultValue;
            }
            inSection = headerName(line) == section;
            continue;
        }
        // Within the section, the first line whose trimmed key matches wins.
        if (inSection && entryKey(line) == key) {
            return trim(entryValue(line));
        }
    }
    return defaultValue;
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
    // An absent key gives the default, while a present key that is not a number gives 0. For
    // example, "Count= 12x" reads 12, and "Count=abc" reads 0.
    return AtoiValue(GetString(section, key, std::to_string(defaultValue)));
}

int AtoiValue(const std::string& text) {
    // Leading number, else 0, without atoi's overflow.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // When long is 32 bits, strtol itself clamps to LONG_MAX, which equals INT_MAX, so these tests
    // never fire.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

bool CIniFile::SetString(const std::string& section, const std::string& key,
                         const std::string& value) {
    if (loadFailed_) {
        // The lines are left unchanged, and Save sets lastError_ and returns false.
        return Save(); // refuses, with the reason
    }
    PutEntry(section, key, value);
    return Save();
}

bool CIniFile::SetStrings(const std::string& section, const std::vector<Entry>& entries) {
    if (loadFailed_) {
        return Save(); // refuses, with the reason
    }
    for (const Entry& entry : entries) {
        PutEntry(section, entry.first, entry.second);
    }
    return Save();
}

void CIniFile::PutEntry(const std::string& section, const std::string& key,
                        const std::string& value) {
    const std::string entry = key + "=" + value;
    std::size_t i = 0;
    while (i < lines_.size() && !(isHeader(lines_[i]) && headerName(lines_[i]) == section)) {
        ++i;
    }
    if (i == lines_.size()) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(entry);
        return;
    }
    // Blank lines are skipped. The scan ends at the next header, leaving i at that header or at
    // the end of the lines.
    for (++i; i < lines_.size(); ++i) {
        if (isHeader(lines_[i])) {
            break;
        }
        if (!trim(lines_[i]).empty() && entryKey(lines_[i]) == key) {
            // The whole line is replaced, so "  Count = 3" becomes "Count=4" and loses its
            // spacing.
            lines_[i] = entry;
            return;
        }
    }
    // For example, with the lines "[A]", "x=1", "[B]", setting y=2 in A inserts "y=2" before
    // "[B]".
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), entry);
}

bool CIniFile::SetInt(const std::string& section, const std::string& key, int value) {
    return SetString(section, key, std::to_string(value));
}

bool CIniFile::DeleteSection(const std::string& section) {
    std::size_t first = 0;
    while (first < lines_.size() &&
           !(isHeader(lines_[first]) && headerName(lines_[first]) == section)) {
        ++first;
    }
    if (first == lines_.size()) {
        return false;
    }
    std::size_t end = first + 1;
    // The section's end is the next line that counts as a header; a later duplicate of the same
    // section stays.
    while (end < lines_.size() && !isHeader(lines_[end])) {
        ++end;
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

bool CIniFile::RenameSection(const std::string& from, const std::string& to) {
    for (auto& line : lines_) {
        if (isHeader(line) && headerName(line) == from) {
            // The header line is rewritten whole, so its indentation and any text after "]" are
            // lost.
            line = "[" + to + "]";
            return true;
        }
    }
    return false;
}

bool CIniFile::HasSection(const std::string& section) const {
    for (const auto& line : lines_) {
        if (isHeader(line) && headerName(line) == section) {
            return true;
        }
    }
    return false;
}
