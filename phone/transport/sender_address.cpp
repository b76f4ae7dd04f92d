/*
 * Turns a sender's raw socket address into text: a sockaddr_in6-sized address of family AF_INET6
 * goes through inet_ntop, anything else is read as IPv4 bytes 4 to 7.
 */
#include "phone/transport/sender_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

std::string senderAddressText(const std::vector<std::uint8_t>& address) {
    if (address.size() == sizeof(sockaddr_in6)) {
        sockaddr_in6 sin6{};
        std::memcpy(&sin6, address.data(), sizeof sin6);
        char text[INET6_ADDRSTRLEN] = {};
        if (sin6.sin6_family == AF_INET6 &&
            inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof text) != nullptr) {
            return text;
        }
    }
    // Fewer than 8 bytes hold no IPv4 address, so the text is "?".
    if (address.size() < 8) {
        return "?";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[4], address[5], address[6], address[7]);
    return text;
}
