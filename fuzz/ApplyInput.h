#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::assets::fuzz {

using Bytes = std::vector<std::uint8_t>;

// One input of the apply fuzzer: a pack, a patch and what to do with them.
// Encoded as a flags byte, a fault selector byte, the pack's length (16 bits,
// little-endian), the pack's bytes and then the patch's bytes.
struct ApplyInput
{
    // Recompute the pack's digests and check values before applying, so that
    // mutations get past the reader's checks.
    static constexpr std::uint8_t kRepairPack = 1;
    // Recompute the digests of the patch's files.
    static constexpr std::uint8_t kRepairPatch = 2;
    // Fail one operation of the pack during a second apply.
    static constexpr std::uint8_t kInjectFault = 4;

    std::uint8_t flags = 0;
    std::uint8_t fault = 0;
    Bytes pack;
    Bytes patch;

    static ApplyInput decode(const std::uint8_t* data, std::size_t size);
    Bytes encode() const;
};

} // namespace vorn::assets::fuzz
