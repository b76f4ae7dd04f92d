// The one-key provisioning block: the bytes a module in set-up mode reads from the
// LENGTHS of broadcast datagrams (each byte v travels as a datagram of v + 10 bytes,
// after a fixed five-datagram preamble). It carries the Wi-Fi name, the password and the
// phone's IPv4 address, between two-byte markers, and ends with a checksum. The layout is
// the module firmware's; every constant of it lives here.
//
//   SSID | 10 10 | password (trimmed) | 11 11 | a b c d | 12 12 | checksum lo hi | 13 13
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace provisioning {

inline constexpr std::array<std::uint8_t, 2> kSsidEnd = {0x10, 0x10};
inline constexpr std::array<std::uint8_t, 2> kPasswordEnd = {0x11, 0x11};
inline constexpr std::array<std::uint8_t, 2> kAddressEnd = {0x12, 0x12};
inline constexpr std::array<std::uint8_t, 2> kBlockEnd = {0x13, 0x13};
inline constexpr std::size_t kAddressLength = 4;
inline constexpr std::size_t kChecksumLength = 2;
// Everything but the SSID and the password: four markers, the address, the checksum.
inline constexpr std::size_t kBlockOverhead = 14;
// The firmware assembles the block in a 128-byte area; with the 14 fixed bytes that
// leaves 114 for the SSID and the password together. A longer pair would overrun it.
inline constexpr std::size_t kBlockCapacity = 128;
inline constexpr std::size_t kMaxSsidPasswordLength = kBlockCapacity - kBlockOverhead;

// The datagrams: the preamble the module synchronises on, then one per block byte.
inline constexpr std::array<std::size_t, 5> kPreambleLengths = {10, 19, 28, 37, 10};
inline constexpr std::size_t kLengthOffset = 10; // datagram length = block byte + 10
// 0xFF + 10: the longest datagram a pass sends, and the zero payload it is cut from.
inline constexpr std::size_t kLongestDatagram = 0xFF + kLengthOffset;

// Ports and timing of the transmission, fixed by the module.
inline constexpr std::uint16_t kPhoneSendPort = 5001;           // the phone's source port
inline constexpr std::uint16_t kModuleListenPort = 6001;        // where the module listens
inline constexpr std::chrono::milliseconds kDatagramSpacing{8}; // pause after each one
inline constexpr int kMaxPasses = 500;

// Acknowledgement: exactly 13 bytes on the sending socket, the MAC in bytes 3 to 8.
inline constexpr std::size_t kAcknowledgementLength = 13;
inline constexpr std::size_t kAcknowledgementMacOffset = 3;
inline constexpr std::size_t kAcknowledgementReceiveCapacity = 100;

// The refusals, as the screen and the command line show them.
inline constexpr const char* kNotAsciiText = "WiFi名称和密码只能包含英文字母、数字和英文符号";
// Not the user's to mend, so not for the screen: the log's and the command line's.
inline constexpr const char* kNoAddressText = "no IPv4 address for the phone";
inline constexpr const char* kTooLongText = "WiFi名称和密码加起来不能超过114个字符";

// The password without white space and line breaks at either end.
std::string trimmedPassword(std::string_view password);

// "" when `ssid` and `password` (already trimmed) can be sent, else the text saying why
// not: a byte outside ASCII, or more than kMaxSsidPasswordLength bytes together.
std::string provisioningRefusal(std::string_view ssid, std::string_view password);

// The 16-bit words (low byte first, an odd last byte padded with 0) combined with
// exclusive-or, then inverted.
std::uint16_t blockChecksum(const std::uint8_t* data, std::size_t length);

// The block for `ssid`, the untrimmed `password` and the dotted `phoneAddress`. Nothing
// (with `refusal` filled when given) when the texts are refused or the address is not
// a dotted IPv4 address.
std::optional<std::vector<std::uint8_t>> buildProvisioningBlock(std::string_view ssid,
                                                                std::string_view password,
                                                                std::string_view phoneAddress,
                                                                std::string* refusal = nullptr);

// The datagram lengths of one pass over `block`, preamble first.
std::vector<std::size_t> passLengths(const std::vector<std::uint8_t>& block);

// The module's MAC text (12 lower-case hex digits) when `data` is an acknowledgement.
std::optional<std::string> acknowledgementMac(const std::uint8_t* data, std::size_t length);

} // namespace provisioning
