#include "assets/Fnv1a64.h"

namespace vorn::assets {

std::uint64_t fnv1a64(const void* data, std::uint64_t length, std::uint64_t value)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < length; ++i) {
        value ^= bytes[i];
        value *= 0x100000001b3ULL;
    }
    return value;
}

} // namespace vorn::assets
