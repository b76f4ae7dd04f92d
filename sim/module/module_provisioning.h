// The module's half of being set up: reading the one-key block out of datagram lengths,
// the acknowledgement it answers with, and the soft-AP datagrams (the set-up probe, the
// query, the configuration command). Decoded from the device's side, apart from the
// phone's builders, so a block the phone gets wrong fails here.
#pragma once

#include "sim/module/module_wire.h"
#include "sim/support/mac_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::module {

struct OneKeyBlock {
    std::string ssid;
    std::string password;
    std::array<std::uint8_t, 4> phone{}; // a.b.c.d in reading order
    std::uint16_t check = 0;

    std::string phoneText() const;
};

// Follows the stream of datagram lengths on the one-key port. A preamble (re)starts a
// block wherever it appears, so the decoder falls in step with a phone that was
// already half-way through a pass, and one lost datagram costs one pass.
class OneKeyDecoder {
public:
    struct Result {
        enum class Kind { Nothing, Block, BadCheck };
        Kind kind = Kind::Nothing;
        OneKeyBlock block;             // for Block
        std::vector<std::uint8_t> raw; // the block's bytes, for Block and BadCheck
    };

    // One datagram of `length` bytes arrived.
    Result feed(std::size_t length);

    bool inBlock() const { return inBlock_; }

private:
    void reset();

    std::vector<std::size_t> recent_; // the last lengths, to spot the preamble
    std::vector<std::uint8_t> bytes_;
    bool inBlock_ = false;
};

// The inverted exclusive-or of the little-endian 16-bit words of `data`.
std::uint16_t oneKeyCheck(const std::uint8_t* data, std::size_t length);

// Splits a block that ends in its end marker and has the fixed markers where its length
// says; nothing when it does not have that shape. The check is not compared here.
std::optional<OneKeyBlock> splitOneKeyBlock(const std::vector<std::uint8_t>& raw);

// `length` bytes (12, 13 or 14: the faulty ones too) with the MAC at 3..8 and `address`
// (network byte order) at 9..12 as far as it fits.
std::vector<std::uint8_t> buildOneKeyAck(const MacAddress& mac, std::uint32_t address,
                                         std::size_t length = kOneKeyAckLength);

// What arrived on the discovery port in soft-AP mode.
struct SoftApDatagram {
    enum class Kind { Other, SetUpProbe, Query, Configuration, BadConfiguration };
    Kind kind = Kind::Other;
    std::string ssid;     // for Configuration
    std::string password; // for Configuration
};
SoftApDatagram classifySoftAp(const std::uint8_t* data, std::size_t length);

// Bytes as a log shows them: printable ASCII as it is, anything else as \xNN, so that
// no datagram can garble or split a log line.
std::string printable(std::string_view bytes);

} // namespace sim::module
