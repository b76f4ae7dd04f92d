// What the UDP modes of ampryx-cli share: the phone's port 6000 bound and receiving on
// a fresh endpoint, and the sender of a datagram as text.
#pragma once

#include "phone/transport/udp_endpoint.h"

#include <memory>
#include <string>
#include <vector>

// An endpoint on the phone's port, receiving; nullptr with `why` filled when the port
// cannot be had.
std::unique_ptr<UdpEndpoint> openPhonePortEndpoint(UdpEndpointDelegate* delegate, std::string& why);

// The sender address as the app renders it, "%d.%d.%d.%d" from bytes 4 to 7 of an IPv4
// socket address; an IPv6 sender in its usual text form.
std::string senderAddressText(const std::vector<std::uint8_t>& address);

// "description (failure reason)" of an endpoint error.
std::string describe(const UdpError& error);
