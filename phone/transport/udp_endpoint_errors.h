// What a UdpEndpoint reports when something fails: the error object, its domains and
// codes, the texts the app's logs show byte for byte, and the few functions that build
// errors from them. UdpEndpoint derives from UdpEndpointErrors, so callers name all of
// these as UdpEndpoint::kSomething.
#pragma once

#include <cstddef>
#include <string>

// A failure as the endpoint reports it. For system calls the domain is
// UdpEndpoint::kPosixErrorDomain (our name for the phone platform's POSIX domain), the
// code is errno, the description the system's text for it and failureReason names the
// call, e.g. "Error in bind() function". Otherwise failureReason is empty.
struct UdpError {
    std::string domain;
    long code = 0;
    std::string description;
    std::string failureReason;
};

struct UdpEndpointErrors {
    static constexpr const char* kErrorDomain = "UdpEndpointErrorDomain";
    // The phone platform calls its domain for errno values NSPOSIXErrorDomain; this is
    // ours for the same thing.
    static constexpr const char* kPosixErrorDomain = "POSIXErrorDomain";
    // The resolver's domain keeps the phone platform's name: codes are getaddrinfo's.
    static constexpr const char* kNetDbErrorDomain = "kCFStreamErrorDomainNetDB";

    enum ErrorCode : long {
        kBadConfigError = 1, // an operation refused in the current state
        kBadParamError = 2,  // an unusable host or address
        kSendTimeoutError = 3,
        kClosedError = 4,
        kOtherError = 5,
    };

    // The refusing texts, byte for byte what the app's logs show.
    static constexpr const char* kNoDelegateText =
        "Attempting to use socket without a delegate. Set a delegate first.";
    static constexpr const char* kNoDelegateQueueText =
        "Attempting to use socket without a delegate queue. Set a delegate queue first.";
    static constexpr const char* kAlreadyBoundText = "Cannot bind a socket more than once.";
    // The endpoint has no connect operation (the app never connects), so this refusal
    // cannot occur; the text is kept with its siblings.
    static constexpr const char* kBindAfterConnectText =
        "Cannot bind after connecting. If needed, bind first, then connect.";
    static constexpr const char* kBothFamiliesDisabledText =
        "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.";
    static constexpr const char* kMustBindText =
        "Must bind socket before you can receive data. You can do this explicitly via bind, or "
        "implicitly via connect or by sending data.";
    static constexpr const char* kNilHostText =
        "The host param is nil. Should be domain name or IP address string.";
    static constexpr const char* kSendTimeoutText = "Send operation timed out";
    // Never reported: see the receiving notes in udp_datagram_reader.cpp.
    static constexpr const char* kSocketClosedText = "Socket closed";
    // Our own: a host whose addresses are all of a family the endpoint has no socket for.
    static constexpr const char* kNoUsableAddressText =
        "The host has no address of a family this socket can send to.";
    // Our own: any use of an endpoint after it closed. Closing is final.
    static constexpr const char* kUseAfterCloseText =
        "The socket has been closed and cannot be used again.";
    // Our own: the work queue could not be set up (out of descriptors).
    static constexpr const char* kNoWorkQueueText = "The socket's work queue could not be started.";

    // Failure reasons of system errors.
    static constexpr const char* kSocketFailedText = "Error in socket() function";
    static constexpr const char* kNonBlockingFailedText =
        "Error enabling non-blocking IO on socket (fcntl)";
    static constexpr const char* kReuseAddressFailedText =
        "Error enabling address reuse (setsockopt)";
    // Linux has no per-socket switch for the broken-pipe signal; every send passes
    // MSG_NOSIGNAL instead, so this text is never reported.
    static constexpr const char* kNoSigPipeFailedText = "Error disabling sigpipe (setsockopt)";
    static constexpr const char* kBindFailedText = "Error in bind() function";
    static constexpr const char* kSetSockOptFailedText = "Error in setsockopt() function";
    static constexpr const char* kSendFailedText = "Error in send() function.";
    static constexpr const char* kRecvFromFailedText = "Error in recvfrom() function";
};

namespace udp_errors {

// An error of the endpoint's own domain.
UdpError endpointError(UdpEndpointErrors::ErrorCode code, const char* text);
// A failed system call: errno, its text, and `reason` naming the call.
UdpError posixError(int err, const char* reason);
// A host name that did not resolve: getaddrinfo's code and text.
UdpError netDbError(int status);
// Copies `error` to the caller's optional out-parameter.
void report(UdpError* out, const UdpError& error);

} // namespace udp_errors
