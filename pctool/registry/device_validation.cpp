#include "pctool/registry/device_validation.h"

std::string ValidateDeviceFields(const DeviceFields&, DeviceDialogMode, const CDeviceList&) {
    return "";
}
