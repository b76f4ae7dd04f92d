#include "pctool/platform/gbk_text.h"

std::optional<std::string> GbkFromUtf8(const std::string& utf8) {
    return utf8;
}
std::optional<std::string> Utf8FromGbk(const std::string& gbk) {
    return gbk;
}
std::string Utf8FromGbkLossy(const std::string& gbk) {
    return gbk;
}
bool FitsGbk(const std::string& utf8) {
    return GbkFromUtf8(utf8).has_value();
}
