#pragma once

#include <cstdint>
#include <vector>

namespace vorn::assets::fuzz {

// Rewrites the check values of a mutated pack so that it reads again: each
// entry's digest (where its bytes lie inside the file), each slot's index
// hash (where its index lies inside the file), each slot's own check value
// and the marker's. Slot fields themselves are left as the mutation made them.
void repairPack(std::vector<std::uint8_t>& pack);

// Rewrites the digest of every patch entry whose contents lie inside the file.
void repairPatch(std::vector<std::uint8_t>& patch);

} // namespace vorn::assets::fuzz
