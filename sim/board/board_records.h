// The board's timer logic records: 100 slots of 64 bytes, kept as the tool wrote them.
// The board does not run them; it stores, hands back and erases them, which is all the
// tool can see of them.
//
// The count register reports the used slots counted from slot 0 up to the first free one
// (byte 0 = 0), the way the tool keeps its own table packed: a record written behind a
// gap is stored and read back but not counted.
#pragma once

#include "sim/board/board_wire.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::board {

class BoardRecords {
public:
    using Record = std::array<std::uint8_t, kRecordLength>;

    static constexpr std::size_t kSlots = kRecordSlots;

    // The record at `index`; all zeros for a free slot or an index past the last slot.
    Record record(std::size_t index) const;

    // False, and nothing stored, for an index past the last slot.
    bool store(std::size_t index, const std::uint8_t* bytes);

    void eraseAll();

    std::size_t count() const;

    // Fills slots 0..n-1 with valid records (once or daily, DO1..DO16 in turn, close and
    // open alternating), so that an upload can be tried on a fresh board.
    void loadSamples(std::size_t n);

private:
    std::array<Record, kSlots> slots_{};
};

} // namespace sim::board
