// Opening the simulators' sockets. Every socket is non-blocking and close-on-exec: the
// simulators serve all peers from one poll() loop, and one slow peer must never stall
// the others. A failure comes back as an invalid descriptor with a text that names the
// call and the address, ready for the start-up error message.
#pragma once

#include "sim/support/ipv4_endpoint.h"
#include "sim/support/unique_fd.h"

#include <optional>
#include <string>

namespace sim {

// Both fill `bound` with where the socket ended up: the real port after binding port 0,
// which the simulators print in their start-up line.
UniqueFd openUdpSocket(const Ipv4Endpoint& bindTo, Ipv4Endpoint& bound, std::string& error);

UniqueFd openTcpListener(const Ipv4Endpoint& bindTo, Ipv4Endpoint& bound, std::string& error);

// A UDP socket on an ephemeral port whose peer is fixed to `peer`, so that the kernel
// delivers datagrams from that peer only.
UniqueFd openConnectedUdpSocket(const Ipv4Endpoint& peer, std::string& error);

// Where a socket ended up bound: the real port after binding port 0.
std::optional<Ipv4Endpoint> localEndpoint(int fd);

// True when a failed non-blocking call only means "nothing more for now".
bool wouldBlock(int error);

} // namespace sim
