/*
 * Formats bytes as capped hex for the trace; the endpoint overload builds "<what> <peer>" and
 * defers to the string overload, the only place enabled_ is checked.
 */
#include "sim/support/hex_trace.h"

#include "common/log.h"

#include <algorithm>

namespace sim {

std::string hexPreview(const std::uint8_t* data, std::size_t length, std::size_t limit) {
    std::string text = common::toHex(data, std::min(length, limit));
    // Example: 600 bytes with a limit of 512 show 512 bytes, then " ... (600 bytes)"; exactly 512
    // bytes get no suffix.
    if (length > limit) {
        text += " ... (" + std::to_string(length) + " bytes)";
    }
    return text;
}

void HexTrace::bytes(const char* tag, const char* what, const Ipv4Endpoint& peer,
                     const std::uint8_t* data, std::size_t length) const {
    bytes(tag, std::string(what) + " " + peer.toString(), data, length);
}

void HexTrace::bytes(const char* tag, const std::string& where, const std::uint8_t* data,
                     std::size_t length) const {
    if (!enabled_) {
        return;
    }
    common::logLine(tag, "%s: %s", where.c_str(), hexPreview(data, length, kLimit).c_str());
}

} // namespace sim
