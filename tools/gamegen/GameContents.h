#pragma once

#include "tools/gamegen/GameFile.h"

#include <cstdint>
#include <vector>

namespace vorn::gamegen {

// The bytes of one revision of a file: pseudo-random for binary files,
// readable lines for text files (.txt, .ini, .cfg). Both start with the
// revision, so two revisions of a file of at least 16 bytes always differ.
std::vector<std::uint8_t> gameFileContents(std::uint64_t seed, const GameFile& file);

} // namespace vorn::gamegen
