#include "phone/protocol/switch_protocal.h"

#include "common/crc16_modbus.h"
#include "phone/protocol/relay_frames.h"

namespace {

constexpr std::size_t kPulseCrcOffset = 5;

std::uint8_t low8(long value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

void switchProtocal::createReadWriteReq(std::uint8_t* buf, long device, long command, long switchId,
                                        long status) {
    buf[0] = low8(device);
    buf[1] = relay::kFrameMarker;
    buf[2] = relay::kSwitchMarker;
    buf[3] = low8(command);
    buf[4] = low8(switchId);
    buf[5] = low8(status);
    // The module checks only the three variable bytes; the device byte is not covered.
    buf[6] = static_cast<std::uint8_t>(buf[3] ^ buf[4] ^ buf[5]);
}

void switchProtocal::createPulseReq(std::uint8_t* buf, long device, long action, long switchId,
                                    long keepTimes) {
    buf[0] = low8(device);
    buf[1] = relay::kFrameMarker;
    // Channel before action: the reverse of the read/write request's order.
    buf[2] = low8(switchId);
    buf[3] = low8(action);
    buf[4] = low8(keepTimes);
    appendCrc16(buf, static_cast<int>(kPulseCrcOffset));
}

void switchProtocal::appendCrc16(std::uint8_t* buf, int n) {
    common::storeCrc16Modbus(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}
