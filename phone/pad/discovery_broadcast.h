// The pad's discovery, shared with the server settings screen's 刷新IP: the probe that
// carries this phone's Wi-Fi address, broadcast to every module's discovery port.
#pragma once

class UdpEndpoint;

// Allows broadcast on the endpoint, then sends the probe. Nothing is sent without a
// Wi-Fi address to put in it.
void broadcastDiscoveryProbe(UdpEndpoint& endpoint);
