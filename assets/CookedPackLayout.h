#pragma once

#include <cstdint>

namespace vorn::assets {

// Fixed positions of the pack's header block.
constexpr std::uint32_t kPackFormatVersion = 1;
constexpr std::uint64_t kPackHeaderSize = 4096;
constexpr std::uint64_t kPackSlotOffsets[2] = {512, 1024};
constexpr std::uint64_t kPackSlotSize = 88;
constexpr std::uint64_t kPackSlotHashedSize = 80;
constexpr std::uint64_t kPackMarkerOffset = 1536;
constexpr std::uint64_t kPackMarkerSize = 16;
constexpr std::uint64_t kPackEntrySize = 56;

} // namespace vorn::assets
