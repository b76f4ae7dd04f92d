/*
 * Gives a screen a receiving UDP endpoint each time it appears: an absent or closed endpoint is
 * replaced by a new one delivering on the main queue, then it is bound and started.
 */
#include "phone/transport/screen_udp_listener.h"

#include "common/log.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/transport/udp_endpoint.h"

void listenWhileVisible(std::unique_ptr<UdpEndpoint>& endpoint, UdpEndpointDelegate* delegate,
                        std::uint16_t port, const char* logTag) {
    if (!endpoint || endpoint->isClosed()) {
        if (endpoint) {
            // The old endpoint may still hold callbacks queued for the screen.
            endpoint->setDelegate(nullptr);
        }
        endpoint = UdpEndpoint::initWithDelegate(delegate, &DispatchQueue::mainQueue());
    }
    UdpError error;
    if (!endpoint->bindToPort(port, &error)) {
        // The bind result only decides the log line; receiving is asked for either way.
        common::logLine(logTag, "cannot bind UDP port %d: %s", port, error.description.c_str());
    }
    endpoint->beginReceiving();
}
