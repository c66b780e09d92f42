#pragma once

#include "assets/Sha256Function.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vorn::assets::testkit {

// SHA-256 for the tests only: the library itself
// takes its digest function from the caller.
std::array<std::uint8_t, 32> sha256Of(const std::uint8_t* data, std::uint64_t length);
std::array<std::uint8_t, 32> sha256Of(const std::vector<std::uint8_t>& bytes);
Sha256Function testSha256();

} // namespace vorn::assets::testkit
