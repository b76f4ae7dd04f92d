// The bytes the phone exchanges with a relay module and with the Internet relay
// server: the two 7-byte command frames, the 266-byte relay envelope, the 9-byte
// discovery probe, and the two kinds of reply the app reads back. Every constant of
// these layouts lives here; the pad, the link, the settings and provisioning screens
// and the command-line client build and read frames only through this file and
// switchProtocal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// Fixed by the modules and the server, not settings.
inline constexpr int kModulePort = 5000;       // discovery (UDP) and default command port (TCP)
inline constexpr int kPhonePort = 6000;        // where discovery and relay status replies arrive
inline constexpr int kRelayServerPort = 45001; // relay envelopes
inline constexpr const char* kDefaultModulePortText = "5000";
inline constexpr const char* kBroadcastAddress = "255.255.255.255";

inline constexpr std::size_t kChannelCount = 16;   // records kept and reported by a module
inline constexpr std::size_t kPadChannelCount = 8; // channels the pad shows

// Command frames. Byte 1 is the same in both; byte 2 is 0xCE only in the read/write
// request (and in the status reply), which is how the module tells them apart.
inline constexpr std::size_t kCommandFrameLength = 7;
inline constexpr std::uint8_t kFrameMarker = 0x50;
inline constexpr std::uint8_t kSwitchMarker = 0xCE;
inline constexpr int kCommandSetSwitch = 1;
inline constexpr int kCommandReadStates = 2;
inline constexpr int kAllChannels = 200; // switchId that addresses every channel at once
inline constexpr int kSwitchOn = 1;
inline constexpr int kSwitchOff = 0;
inline constexpr int kPulseAction = 1;
using CommandFrame = std::array<std::uint8_t, kCommandFrameLength>;

// Relay envelope: a command frame addressed to a module by its MAC.
inline constexpr std::size_t kEnvelopeLength = 266;
inline constexpr std::array<std::uint8_t, 4> kEnvelopeHeader = {0x51, 0xA1, 0x01, 0x00};
inline constexpr std::size_t kMacLength = 6;
inline constexpr std::size_t kMacTextLength = 2 * kMacLength;
inline constexpr std::size_t kEnvelopeMacOffset = 4;
inline constexpr std::size_t kEnvelopeFrameOffset = 10;
inline constexpr std::size_t kEnvelopeFrameLengthOffset = 265;
inline constexpr std::size_t kEnvelopeFrameCapacity =
    kEnvelopeFrameLengthOffset - kEnvelopeFrameOffset;
using Envelope = std::array<std::uint8_t, kEnvelopeLength>;
using MacAddress = std::array<std::uint8_t, kMacLength>;

// Discovery probe: the phone's own address travels reversed between fixed bytes.
inline constexpr std::size_t kProbeLength = 9;
inline constexpr std::array<std::uint8_t, 3> kProbeHead = {0x50, 0xEC, 0xA5};
inline constexpr std::array<std::uint8_t, 2> kProbeTail = {0x17, 0x70};
using DiscoveryProbe = std::array<std::uint8_t, kProbeLength>;

// Discovery reply: recognised by bytes 1 and 2 alone; the module's address is the
// datagram's source, not part of the payload.
inline constexpr std::size_t kDiscoveryReplyMinLength = 9;
inline constexpr std::uint8_t kDiscoveryReplyMarker1 = 0xEB;
inline constexpr std::uint8_t kDiscoveryReplyMarker2 = 0xA5;
inline constexpr std::size_t kDiscoveryReplyMacOffset = 3;

// Status reply: one bit per channel, channels 1-8 in byte 3, 9-16 in byte 4.
inline constexpr std::size_t kStatusReplyMinLength = 5;
inline constexpr std::size_t kStatusMarkerOffset = 2;
inline constexpr std::size_t kStatusMaskLowOffset = 3;
inline constexpr std::size_t kStatusMaskHighOffset = 4;
inline constexpr std::size_t kChannelsPerMaskByte = 8;

// Wraps a command frame for the relay server. Frames longer than the envelope can
// carry are cut to its capacity.
Envelope buildRelayEnvelope(const MacAddress& mac, const std::uint8_t* frame,
                            std::size_t frameLength);

// The probe for the phone's dotted IPv4 address; nothing when the text does not split
// into exactly four parts at ".". Each part counts by its integer value, low 8 bits.
std::optional<DiscoveryProbe> buildDiscoveryProbe(std::string_view ipv4);

// Twelve hex digits (either case) to six bytes; nothing for any other text.
std::optional<MacAddress> macFromText(std::string_view text);
// Six bytes as twelve lower-case hex digits, the form the app stores and compares.
std::string macToText(const std::uint8_t* mac);

bool isDiscoveryReply(const std::uint8_t* data, std::size_t length);
// The answering module's MAC text, or nothing when the datagram is no discovery reply.
std::optional<std::string> discoveryReplyMac(const std::uint8_t* data, std::size_t length);

// On the TCP path only byte 2 is examined; the link hands over a reply only once its
// two mask bytes have arrived.
bool isTcpStatusReply(const std::uint8_t* buffer);
// On the UDP path bytes 1 and 2 must both match and the datagram must be long enough.
bool isUdpStatusReply(const std::uint8_t* data, std::size_t length);
// Whether channel `index` (0 to 15) is on in a status reply's two mask bytes.
bool statusChannelOn(const std::uint8_t* reply, std::size_t index);

} // namespace relay
