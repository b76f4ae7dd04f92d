/*
 * Builds UdpError values for the endpoint's own, POSIX and resolver domains, and copies one to an
 * optional out-parameter.
 */
#include "phone/transport/udp_endpoint_errors.h"

#include <netdb.h>

#include <cstring>

namespace udp_errors {

UdpError endpointError(UdpEndpointErrors::ErrorCode code, const char* text) {
    return UdpError{UdpEndpointErrors::kErrorDomain, code, text, {}};
}

UdpError posixError(int err, const char* reason) {
    char buffer[256];
    // The GNU strerror_r: returns the text, in `buffer` or a static string.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    // The text is copied into the error's string here, while `buffer` is still in scope.
    return UdpError{UdpEndpointErrors::kPosixErrorDomain, err, text, reason};
}

UdpError netDbError(int status) {
    return UdpError{UdpEndpointErrors::kNetDbErrorDomain, status, gai_strerror(status), {}};
}

void report(UdpError* out, const UdpError& error) {
    // With a null `out` nothing is written.
    if (out != nullptr) {
        *out = error;
    }
}

} // namespace udp_errors
