// What the UDP modes of ampryx-cli share: the phone's port 6000 bound and receiving on
// a fresh endpoint, and the sender of a datagram as text.
#pragma once

#include "phone/transport/sender_address.h"
#include "phone/transport/udp_endpoint.h"

#include <memory>
#include <string>
#include <vector>

// An endpoint on the phone's port, receiving; nullptr with `why` filled when the port
// cannot be had.
std::unique_ptr<UdpEndpoint> openPhonePortEndpoint(UdpEndpointDelegate* delegate, std::string& why);

// "description (failure reason)" of an endpoint error.
std::string describe(const UdpError& error);
