// Received datagrams are logged as text, but a module (or a stray sender) may send any
// bytes. This turns bytes into valid UTF-8 for a log line: each byte that does not begin
// a well-formed sequence becomes U+FFFD, so no datagram can break a log line or a
// string conversion downstream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace provisioning {

std::string lossyUtf8(const std::uint8_t* data, std::size_t length);

} // namespace provisioning
