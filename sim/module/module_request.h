// One request the module accepted, decoded from either frame kind.
#pragma once

#include <cstdint>

namespace sim::module {

struct ModuleRequest {
    enum class Kind { SetChannel, SetAll, Read, Pulse };

    Kind kind = Kind::Read;
    std::uint8_t device = 0;      // echoed in byte 0 of the status reply
    int channel = 0;              // index from 0, for SetChannel and Pulse
    bool on = false;              // for SetChannel and SetAll
    std::uint8_t keepSeconds = 0; // for Pulse
};

} // namespace sim::module
