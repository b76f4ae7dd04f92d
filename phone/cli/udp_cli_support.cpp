/*
 * Opens the UDP endpoint that the command-line modes use on the phone's port, on the main dispatch
 * queue, and turns endpoint errors into text.
 */
#include "phone/cli/udp_cli_support.h"

#include "phone/platform/dispatch_queue.h"
#include "phone/protocol/relay_frames.h"

std::unique_ptr<UdpEndpoint> openPhonePortEndpoint(UdpEndpointDelegate* delegate,
                                                   std::string& why) {
    auto endpoint = UdpEndpoint::initWithDelegate(delegate, &DispatchQueue::mainQueue());
    UdpError error;
    // Because of the short-circuit, receiving is never started when the bind fails, and `error`
    // then holds the bind's failure.
    if (!endpoint->bindToPort(relay::kPhonePort, &error) || !endpoint->beginReceiving(&error)) {
        why = "cannot receive on UDP port " + std::to_string(relay::kPhonePort) + ": " +
              describe(error);
        return nullptr;
    }
    return endpoint;
}

std::string describe(const UdpError& error) {
    // An empty failure reason drops the parentheses, so only the description is shown.
    return error.failureReason.empty() ? error.description
                                       : error.description + " (" + error.failureReason + ")";
}
