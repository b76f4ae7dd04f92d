/*
 * Checks a datagram for the fixed probe (exact length, lead bytes, tail bytes) and reads the
 * phone's address out of it. It also builds the fixed-length reply, a lead followed by the MAC.
 * Both methods are static and keep no state.
 */
#include "sim/module/module_discovery.h"

#include <algorithm>
#include <iterator>

namespace sim::module {

std::optional<std::array<std::uint8_t, 4>> ModuleDiscovery::parseProbe(const std::uint8_t* data,
                                                                       std::size_t length) {
    if (length != kProbeLength || !std::equal(std::begin(kProbeLead), std::end(kProbeLead), data) ||
        !std::equal(std::begin(kProbeTail), std::end(kProbeTail), data + kProbeTailOffset)) {
        return std::nullopt;
    }
    // The phone writes its address last octet first.
    const std::uint8_t* reversed = data + kProbeAddressOffset;
    // Example: bytes 04 03 02 01 at the address offset give {1, 2, 3, 4}.
    return std::array<std::uint8_t, 4>{reversed[3], reversed[2], reversed[1], reversed[0]};
}

ModuleDiscovery::Reply ModuleDiscovery::buildReply(const MacAddress& mac) {
    // Value-initialised, so any byte not covered by the lead or the MAC goes out as zero.
    Reply reply{};
    std::copy(std::begin(kDiscoveryReplyLead), std::end(kDiscoveryReplyLead), reply.begin());
    std::copy(mac.bytes().begin(), mac.bytes().end(), reply.begin() + kDiscoveryReplyMacOffset);
    return reply;
}

} // namespace sim::module
