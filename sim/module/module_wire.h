// The module's own view of the bytes it exchanges with a phone. Written from the device's
// side and kept apart from the phone's frame builders on purpose: a byte the phone gets
// wrong must show up as a dropped frame here, not be mirrored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim::module {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline constexpr int kChannelCount = 16;

// Requests, 7 bytes each. Byte 1 is 0x50 in both kinds. Byte 2 tells them apart: 0xCE
// marks a read/write request, anything else is the channel index of a pulse request
// (0xCE can never be one, the module has 16 channels).
inline constexpr std::size_t kRequestLength = 7;
inline constexpr std::uint8_t kFrameMarker = 0x50;
inline constexpr std::uint8_t kReadWriteMarker = 0xCE;

// Read/write request: [0] device [1] 50 [2] CE [3] command [4] switchId [5] status
// [6] check = [3] ^ [4] ^ [5]. The check leaves out the device byte and the markers.
inline constexpr std::size_t kRwCommandOffset = 3;
inline constexpr std::size_t kRwSwitchOffset = 4;
inline constexpr std::size_t kRwStatusOffset = 5;
inline constexpr std::size_t kRwCheckOffset = 6;
inline constexpr std::uint8_t kCommandSet = 1;
inline constexpr std::uint8_t kCommandRead = 2;
inline constexpr std::uint8_t kSwitchAll = 200;   // switchId for every channel at once
inline constexpr std::uint8_t kFirstSwitchId = 1; // read/write requests count from 1
inline constexpr std::uint8_t kStatusOff = 0;
inline constexpr std::uint8_t kStatusOn = 1;

// Pulse request: [0] device [1] 50 [2] channel index from 0 [3] action [4] seconds
// [5..6] CRC-16/MODBUS of bytes 0..4, low byte first.
inline constexpr std::size_t kPulseChannelOffset = 2;
inline constexpr std::size_t kPulseActionOffset = 3;
inline constexpr std::size_t kPulseKeepOffset = 4;
inline constexpr std::size_t kPulseCrcCovered = 5;
inline constexpr std::uint8_t kPulseAction = 1;

inline constexpr std::size_t kDeviceOffset = 0;
inline constexpr std::size_t kMarkerOffset = 1;
inline constexpr std::size_t kKindOffset = 2;

// Status reply, 5 bytes: [0] device of the request [1] 50 [2] CE [3] channels 1-8
// (bit 0 = channel 1) [4] channels 9-16. Small enough that the phone, which takes each
// read of up to 10 bytes as one reply, gets it whole.
inline constexpr std::size_t kStatusReplyLength = 5;
inline constexpr std::uint8_t kStatusMarker = 0xCE;
inline constexpr std::uint8_t kDefaultDevice = 1; // byte 0 of a push before any request

// Discovery probe, 9 bytes: 50 EC A5, the phone's IPv4 address in reverse, 17 70.
inline constexpr std::size_t kProbeLength = 9;
inline constexpr std::uint8_t kProbeLead[] = {0x50, 0xEC, 0xA5};
inline constexpr std::size_t kProbeAddressOffset = 3;
inline constexpr std::uint8_t kProbeTail[] = {0x17, 0x70};
inline constexpr std::size_t kProbeTailOffset = 7;

// Discovery reply, 9 bytes: [0] any (we send 0x50) [1] EB [2] A5 [3..8] MAC. The phone
// takes the module's address from the datagram's source, so it is not in the payload.
inline constexpr std::size_t kDiscoveryReplyLength = 9;
inline constexpr std::uint8_t kDiscoveryReplyLead[] = {0x50, 0xEB, 0xA5};
inline constexpr std::size_t kDiscoveryReplyMacOffset = 3;

// One-key set-up: the phone sends nothing but datagram LENGTHS to port 6001. A preamble
// of five datagrams marks the start of a pass; after it each datagram of length L
// carries the block byte L - 10. The block:
//   SSID | 10 10 | password | 11 11 | phone a b c d | 12 12 | check lo hi | 13 13
// where the check is the inverted exclusive-or of the 16-bit little-endian words of
// everything before it (an odd last byte padded with 0).
inline constexpr std::size_t kOneKeyPreamble[] = {10, 19, 28, 37, 10};
inline constexpr std::size_t kOneKeyLengthOffset = 10;
inline constexpr std::uint8_t kOneKeySsidEnd = 0x10;
inline constexpr std::uint8_t kOneKeyPasswordEnd = 0x11;
inline constexpr std::uint8_t kOneKeyAddressEnd = 0x12;
inline constexpr std::uint8_t kOneKeyBlockEnd = 0x13;
// Markers, address and check: all of the block but the two texts.
inline constexpr std::size_t kOneKeyFixedBytes = 14;
// The firmware's block area; nothing longer can be a block.
inline constexpr std::size_t kOneKeyBlockCapacity = 128;

// The module's answer once it has the block: 13 bytes to the sender's address and port
// (the phone's 5001), the MAC in bytes 3..8. We put the module's new address in 9..12;
// the phone reads only the MAC.
inline constexpr std::size_t kOneKeyAckLength = 13;
inline constexpr std::uint8_t kOneKeyAckLead[] = {0x55, 0xAA, 0x01};
inline constexpr std::size_t kOneKeyAckMacOffset = 3;
inline constexpr std::size_t kOneKeyAckAddressOffset = 9;

// Soft-AP set-up, all on the discovery port but "PSTU": the bare probe head wakes the
// module, "AT@" queries it, "AT$..." configures it.
inline constexpr std::size_t kSetUpProbeLength = 3;
inline constexpr char kQueryText[] = "AT@";
inline constexpr char kReadProbeText[] = "PSTU";
// AT$nt=1;;ssid=NAME;;et=4;;pass=PASSWORD;;rb=1;
inline constexpr char kConfigurationHead[] = "AT$nt=1;;ssid=";
inline constexpr char kConfigurationMiddle[] = ";;et=4;;pass=";
inline constexpr char kConfigurationTail[] = ";;rb=1;";

// The ports the real module and phone use.
inline constexpr std::uint16_t kCommandPort = 5000;
inline constexpr std::uint16_t kDiscoveryPort = 5000;
inline constexpr std::uint16_t kPhonePort = 6000;
inline constexpr std::uint16_t kRelayServerPort = 45001;
inline constexpr std::uint16_t kOneKeyPort = 6001;
inline constexpr std::uint16_t kReadProbePort = 4002;

} // namespace sim::module
