// The sender of a datagram as the app shows and stores it: "%d.%d.%d.%d" from bytes 4
// to 7 of an IPv4 socket address (where a module's address is read from its discovery
// reply), an IPv6 sender in its usual text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string senderAddressText(const std::vector<std::uint8_t>& address);
