// The UDP listener of a screen that hears the phone's port only while it is visible: it
// closes its endpoint when it leaves, and a closed endpoint cannot be opened again, so
// each appearance starts a fresh one on the main queue, bound and receiving.
#pragma once

#include <cstdint>
#include <memory>

class UdpEndpoint;
class UdpEndpointDelegate;

// Replaces `endpoint` with a fresh one for `delegate` unless it is still open, binds it
// to `port` and starts receiving. A failed bind (the port held by another program) is
// logged under `logTag`; the endpoint is kept, so the screen's later calls stay valid.
void listenWhileVisible(std::unique_ptr<UdpEndpoint>& endpoint, UdpEndpointDelegate* delegate,
                        std::uint16_t port, const char* logTag);
