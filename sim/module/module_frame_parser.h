// Cuts a byte stream from one peer into requests. TCP may coalesce or split the phone's
// 7-byte writes, so bytes are kept until a whole frame is there.
//
// Garbage must not wedge a connection: where no frame starts (wrong marker, bad check or
// CRC) one byte is skipped and the next position tried, and a run of skipped bytes is
// reported once. A frame that is intact but asks for something the module cannot do (a
// channel it does not have, an unknown command) is taken off whole and reported as
// rejected, since its check proved where it starts.
#pragma once

#include "sim/module/module_request.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::module {

class ModuleFrameParser {
public:
    struct Item {
        enum class Kind { Request, Rejected, Skipped };
        Kind kind = Kind::Skipped;
        ModuleRequest request;           // for Request
        std::string reason;              // for Rejected
        std::vector<std::uint8_t> bytes; // the frame, or the skipped bytes
    };

    void append(const std::uint8_t* data, std::size_t length);

    // The next request, rejected frame or run of skipped bytes; nothing while fewer than
    // a frame's worth of bytes are left (they wait for the rest).
    std::optional<Item> next();

    std::size_t buffered() const { return buffer_.size() - start_; }

    // Decodes one 7-byte candidate; nothing when no frame starts at `frame`.
    static std::optional<Item> decode(const std::uint8_t* frame);

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::vector<std::uint8_t> skipped_;
};

} // namespace sim::module
