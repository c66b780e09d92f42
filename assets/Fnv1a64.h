#pragma once

#include <cstdint>

namespace vorn::assets {

constexpr std::uint64_t kFnv1a64Start = 0xcbf29ce484222325ULL;

// FNV-1a 64 over `length` bytes, continuing from `value`.
std::uint64_t fnv1a64(const void* data, std::uint64_t length, std::uint64_t value = kFnv1a64Start);

} // namespace vorn::assets
