#include "pctool/modbus/link_transport.h"

#include "common/crc16_modbus.h"

namespace modbus {

namespace {

// slave, function | 0x80, exception code, then the CRC over those three.
constexpr int kExceptionReplySize = 5;
constexpr std::uint8_t kExceptionFlag = 0x80;

} // namespace

bool ReplyShape::complete(const std::uint8_t* reply, int got) const {
    if (got >= length) {
        return true;
    }
    return mayRefuse && got >= kExceptionReplySize && reply[1] == (function | kExceptionFlag) &&
           common::checkCrc16Modbus(reply, kExceptionReplySize);
}

int LinkTransport::receiveReply(std::uint8_t* buffer, int length, const ReplyShape& shape,
                                Clock::time_point waitEnd) {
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
    return finishComplete(buffer, got, length);
}

} // namespace modbus
