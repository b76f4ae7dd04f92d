// Text between the tool's UTF-8 and the GBK (code page 936) of devconfig.ini, which the
// Windows tool writes and reads in its ANSI code page. glibc's iconv does the work; no
// Qt here, so the registry and zelkor-cli use it without an event loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The GBK bytes of `utf8`; nullopt when the text is not valid UTF-8 or holds a character
// GBK has no code for (such text cannot be stored without corrupting the file).
std::optional<std::string> GbkFromUtf8(const std::string& utf8);

// The UTF-8 text of `gbk`; nullopt when the bytes are not valid GBK.
std::optional<std::string> Utf8FromGbk(const std::string& gbk);

// For showing text read from a file written elsewhere: like Utf8FromGbk, with every byte
// that is not valid GBK shown as U+FFFD, so a damaged name still has a face in the tree.
std::string Utf8FromGbkLossy(const std::string& gbk);

// True when `utf8` can be written as GBK (valid UTF-8, every character in GBK).
bool FitsGbk(const std::string& utf8);

// The bytes `utf8` takes in GBK: 1 for ASCII, 2 for a Chinese character; a character GBK
// has no code for counts 2, so a limit checked with it holds once the text is fixed.
std::size_t GbkWidth(const std::string& utf8);
