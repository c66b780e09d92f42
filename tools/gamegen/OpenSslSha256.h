#pragma once

#include "assets/Sha256Function.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::gamegen {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 from OpenSSL's libcrypto.
assets::Sha256Function openSslSha256();
Digest sha256Of(const std::vector<std::uint8_t>& bytes);
// Lower-case hexadecimal, as the web API's lists carry digests.
std::string hexOf(const Digest& digest);

} // namespace vorn::gamegen
