#pragma once

#include <cstdint>
#include <functional>

namespace vorn::assets {

// Computes the SHA-256 of `length` bytes at `data` into the 32 bytes at
// `digest`. The caller supplies it, so this library needs no crypto code.
using Sha256Function =
    std::function<void(const std::uint8_t* data, std::uint64_t length, std::uint8_t* digest)>;

} // namespace vorn::assets
