#include "pctool/registry/device_list.h"

CDeviceList::CDeviceList() = default;
void CDeviceList::UseDirectory(const std::string& directory) {
    ini_.SetPath(directory);
}
CDeviceList::Ensure CDeviceList::EnsureFileExists() {
    return Ensure::Failed;
}
bool CDeviceList::LoadDevices() {
    return false;
}
int CDeviceList::FindDevice(const std::string&, DeviceRecord*) const {
    return 0;
}
bool CDeviceList::DeviceExists(const std::string&) const {
    return false;
}
bool CDeviceList::ReadAutoLink() {
    return false;
}
std::optional<bool> CDeviceList::ToggleAutoLink() {
    return std::nullopt;
}
CDeviceList::Change CDeviceList::AddDevice(const DeviceFields&) {
    return Change::Failed;
}
CDeviceList::Change CDeviceList::EditDevice(int, const std::string&, const DeviceFields&) {
    return Change::Failed;
}
CDeviceList::Change CDeviceList::DeleteDevice(int, const std::string&) {
    return Change::Failed;
}
std::string DeviceSection(int position) {
    return "PLC" + std::to_string(position);
}
