#pragma once

#include <cstdint>
#include <string>

namespace vorn::gamegen {

// The 64-bit path hash of a pack entry as the development server computes it
// (tools/make-dev-content.py): FNV-1a 64 over the UTF-8 bytes of the
// lower-cased path with "/" separators. Only ASCII paths are lower-cased the
// same way here and there, so the generator names its files in ASCII.
std::uint64_t pathHash(const std::string& path);
bool isAsciiPath(const std::string& path);

} // namespace vorn::gamegen
