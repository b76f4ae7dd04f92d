#include "pctool/registry/serial_ports.h"

std::vector<std::string> ListSerialPorts(const std::string&, const std::string&) {
    return {};
}
