#include "pctool/modbus/link_transport.h"

#include "pctool/modbus/modbus_frames.h"

#include "common/crc16_modbus.h"
#include "common/log.h"

#include <algorithm>
#include <array>
#include <utility>

namespace modbus {

namespace {

constexpr const char* kTag = "modbus-link";

// slave, function | 0x80, exception code, then the CRC over those three.
constexpr int kExceptionReplySize = 5;
constexpr std::uint8_t kExceptionFlag = 0x80;
// A 0x03 reply: slave, function, byte count, the data, CRC. A count of 0x80 or more is
// refused unread, so it says nothing about where the reply ends.
constexpr int kByteCountOffset = 2;
constexpr std::uint8_t kLargestByteCount = 0x7F;

} // namespace

bool ReplyShape::complete(const std::uint8_t* reply, int got) const {
    int whole = length;
    if (function == kReadHoldingRegisters && got > kByteCountOffset &&
        reply[kByteCountOffset] <= kLargestByteCount) {
        whole = reply[kByteCountOffset] + kReadReplyFraming;
    }
    if (got >= whole) {
        return true;
    }
    return mayRefuse && got >= kExceptionReplySize && reply[1] == (function | kExceptionFlag) &&
           common::checkCrc16Modbus(reply, kExceptionReplySize);
}

int LinkTransport::receiveReply(std::uint8_t* buffer, int length, const ReplyShape& shape,
                                Clock::time_point waitEnd) {
    unreadAllowance_ = 0;
    int got = 0;
    while (got < length && !shape.complete(buffer, got)) {
        if (!waitReadable(waitEnd)) {
            return finishAfterWait(buffer, got, length);
        }
        const int n = readQueued(buffer + got, length - got);
        if (n == 0) {
            // The end of the stream: the fixed read after the wait would meet it at once.
            return finishAfterWait(buffer, got, length);
        }
        if (n > 0) {
            got += n;
        }
    }
    const int total = finishComplete(buffer, got, length);
    unreadAllowance_ = std::max(length - total, 0);
    return total;
}

void LinkTransport::beforeRequest(bool fast, Clock::time_point giveUpAt) {
    const int allowance =
        std::min(std::exchange(unreadAllowance_, 0), static_cast<int>(modbus::kReplyBufferSize));
    if (!fast) {
        return;
    }
    std::array<std::uint8_t, modbus::kReplyBufferSize> dropped{};
    int taken = 0;
    while (taken < allowance) {
        const int n = readQueued(dropped.data() + taken, allowance - taken);
        if (n <= 0) {
            break;
        }
        taken += n;
    }
    if (taken > 0) {
        common::logLine(kTag, "dropped %d bytes that came after the last reply: %s", taken,
                        common::toHex(dropped.data(), static_cast<std::size_t>(taken)).c_str());
    }
    keepFrameGap(giveUpAt);
}

} // namespace modbus
