#include "phone/transport/udp_datagram_reader.h"

#include "phone/transport/udp_endpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kBufferSize =
    std::max(UdpEndpoint::kMaxReceiveSizeIPv4, UdpEndpoint::kMaxReceiveSizeIPv6);

} // namespace

UdpDatagramReader::UdpDatagramReader(std::shared_ptr<UdpEndpointDelivery> delivery)
    : delivery_(std::move(delivery)) {}

// On a datagram socket a read of 0 bytes is an empty datagram, not the end of a stream:
// UDP has no end. It is handed over like any other, so that any peer on the network
// cannot close the app's endpoint by sending nothing. "Socket closed" (kClosedError) is
// therefore never reported.
int UdpDatagramReader::read(int fd, std::size_t limit,
                            std::vector<UdpEndpointDelivery::Event>& out) {
    limit = std::min(limit, kBufferSize);
    if (buffers_.empty()) {
        buffers_.resize(kBatch * kBufferSize);
    }
    for (std::size_t round = 0; round < kMaxDatagramsPerCall / kBatch; ++round) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            iov_[i].iov_base = &buffers_[i * kBufferSize];
            iov_[i].iov_len = limit;
            msghdr& m = messages_[i].msg_hdr;
            m = msghdr{};
            m.msg_name = &from_[i];
            m.msg_namelen = sizeof(sockaddr_storage);
            m.msg_iov = &iov_[i];
            m.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd, messages_.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            return err == EAGAIN || err == EWOULDBLOCK ? 0 : err;
        }
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            UdpEndpointDelivery::Event e;
            e.kind = UdpEndpointDelivery::Kind::Received;
            e.data = spareBuffer();
            const std::uint8_t* bytes = &buffers_[k * kBufferSize];
            e.data.assign(bytes, bytes + messages_[k].msg_len);
            e.address.length =
                std::min<std::size_t>(messages_[k].msg_hdr.msg_namelen, e.address.bytes.size());
            std::memcpy(e.address.bytes.data(), &from_[k], e.address.length);
            out.push_back(std::move(e));
        }
        if (static_cast<std::size_t>(n) < kBatch) {
            return 0; // drained; the watcher says when more arrive
        }
    }
    return 0;
}

std::vector<std::uint8_t> UdpDatagramReader::spareBuffer() {
    if (spareBuffers_.empty()) {
        delivery_->takeSpareBuffers(spareBuffers_);
        if (spareBuffers_.empty()) {
            return {};
        }
    }
    std::vector<std::uint8_t> b = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    return b;
}
