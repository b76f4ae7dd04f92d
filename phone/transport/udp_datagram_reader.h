// Takes what a UdpEndpoint's socket has ready, a batch per system call, as receive
// events for the delivery. One reader serves both sockets of an endpoint; whoever reads
// (the work queue, or the delegate queue's thread when it watches the sockets) holds
// the endpoint's gate meanwhile, so the datagrams keep their order of arrival.
#pragma once

#include "phone/transport/udp_endpoint_delivery.h"

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class UdpDatagramReader {
public:
    // Datagrams taken from one socket per call: the rest wait for the next one, so that a
    // peer flooding the port cannot hold up everything else the reading thread does.
    static constexpr std::size_t kMaxDatagramsPerCall = 128;

    explicit UdpDatagramReader(std::shared_ptr<UdpEndpointDelivery> delivery);

    // Reads until `fd` has nothing ready (or the per-call limit), each datagram cut to
    // `limit` bytes, appending one event per datagram to `out`. Returns 0, or the errno
    // of a read failure (after appending what came before it).
    int read(int fd, std::size_t limit, std::vector<UdpEndpointDelivery::Event>& out);

private:
    static constexpr std::size_t kBatch = 16;

    std::vector<std::uint8_t> spareBuffer();

    std::shared_ptr<UdpEndpointDelivery> delivery_;
    std::array<mmsghdr, kBatch> messages_{};
    std::array<iovec, kBatch> iov_{};
    std::array<sockaddr_storage, kBatch> from_{};
    std::vector<std::uint8_t> buffers_; // kBatch slots, allocated on first use
    std::vector<std::vector<std::uint8_t>> spareBuffers_;
};
