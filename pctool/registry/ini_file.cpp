#include "pctool/registry/ini_file.h"

CIniFile::CIniFile() = default;
void CIniFile::SetFile(const std::string& name) {
    path_ = name;
}
void CIniFile::SetPath(const std::string& path) {
    path_ = path;
}
bool CIniFile::Load() {
    return false;
}
bool CIniFile::Save() {
    return false;
}
std::string CIniFile::GetString(const std::string&, const std::string&,
                                const std::string& defaultValue) const {
    return defaultValue;
}
int CIniFile::GetInt(const std::string&, const std::string&, int defaultValue) const {
    return defaultValue;
}
bool CIniFile::SetString(const std::string&, const std::string&, const std::string&) {
    return false;
}
bool CIniFile::SetInt(const std::string&, const std::string&, int) {
    return false;
}
bool CIniFile::DeleteSection(const std::string&) {
    return false;
}
bool CIniFile::RenameSection(const std::string&, const std::string&) {
    return false;
}
bool CIniFile::HasSection(const std::string&) const {
    return false;
}
