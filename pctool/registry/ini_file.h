// The tool's own line-based INI engine for devconfig.ini. The file is kept in memory as
// its lines, exactly as read (bytes, so GBK names stay GBK), and every change rewrites the
// whole file. The lookup rules are those the Windows tool's files were written by, so a
// file moves between the two tools unchanged:
// - leading blanks of a line are ignored; a line that then starts with "[" is a header,
//   its name the text between the first "[" and the first "]", trimmed;
// - any other line is an entry: key = text before the first "=", trimmed (no "=": empty
//   key), value = text after it (trimmed when read);
// - only the first section of a name counts; a later duplicate is never searched.
//
// Callers: the device list (device_list.h) for the device keys, and the console's channel
// names and trigger settings (DO%d, DO%d_Press, ...). Not thread-safe: one owner.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CIniFile {
public:
    // Path: working directory + "/info.ini", a placeholder every user replaces.
    CIniFile();

    // Path: the process's working directory + "/" + name.
    void SetFile(const std::string& name);
    // Path as given (a file in a folder named on the command line).
    void SetPath(const std::string& path);
    const std::string& GetPath() const { return path_; }

    // Reads the file into the lines, dropping empty ones; a "\r" before the "\n" is not
    // part of the line, so files with LF or CRLF endings read alike. A file that does not
    // exist reads as no lines. false (lines emptied, reason logged and in LastError())
    // when the file exists but cannot be read; until the next good Load, Save refuses,
    // so a set can never replace a file whose content was not read.
    bool Load();

    // Writes every line followed by "\r\n" to a temporary file in the same folder,
    // flushes it to disk and renames it over the file: a crash leaves either the old or
    // the new file whole, never a part. false with the reason logged and in LastError().
    bool Save();

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) const;
    // GetString with the default formatted "%d", converted as atoi does.
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

    // Replace the key's line in the first section of that name, or insert it at the end
    // of the section (before the next header), or append the header and the line at the
    // end of the file; then Save. The result is Save's.
    bool SetString(const std::string& section, const std::string& key, const std::string& value);
    bool SetInt(const std::string& section, const std::string& key, int value);

    using Entry = std::pair<std::string, std::string>; // key, value
    // The entries set one after the other by SetString's rules, then one Save: the file
    // ends as those SetStrings would leave it, but no reader ever sees only some of them.
    bool SetStrings(const std::string& section, const std::vector<Entry>& entries);

    // Removes the first section of that name, header and entries, up to the next line
    // that counts as a header (indented or not). Lines only; the caller saves. false when
    // there was no such section (nothing changed).
    bool DeleteSection(const std::string& section);

    // Gives the first section of name `from` the header "[to]", its lines left as they
    // are. Lines only; the caller saves. false when there was no such section.
    bool RenameSection(const std::string& from, const std::string& to);

    bool HasSection(const std::string& section) const;

    const std::vector<std::string>& Lines() const { return lines_; }
    const std::string& LastError() const { return lastError_; }

private:
    // SetString's change to the lines, without the save.
    void PutEntry(const std::string& section, const std::string& key, const std::string& value);

    std::string path_;
    std::vector<std::string> lines_;
    bool loadFailed_ = false;
    std::string lastError_;
};

// `text` read as atoi reads a number (leading blanks, a sign, the leading digits; 0 for
// text without them), held to the int range instead of overflowing. The file's numbers
// are read so, and a number typed into the tool's dialogs too.
int AtoiValue(const std::string& text);
