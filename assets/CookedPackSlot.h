#pragma once

#include <array>
#include <cstdint>

namespace vorn::assets {

// One commit slot of the header block (88 bytes on disk, little-endian).
struct CookedPackSlot
{
    std::uint64_t sequence = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexCapacity = 0;
    std::uint64_t dataEnd = 0;
    std::uint32_t entryCount = 0;
    std::uint64_t indexHash = 0;
    std::uint32_t version = 0;
    std::array<std::uint8_t, 32> generation{};
    std::uint64_t slotHash = 0;

    static CookedPackSlot decode(const std::uint8_t* bytes);
    // Writes all 88 bytes; `slotHash` is written as it stands.
    void encode(std::uint8_t* bytes) const;
    // The check value of the first 80 bytes as `encode` writes them.
    std::uint64_t computeSlotHash() const;
    // Not empty, not at the last sequence (the next commit would wrap to the
    // empty mark) and its check value matches.
    bool isValid() const;
};

} // namespace vorn::assets
