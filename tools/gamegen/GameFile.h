#pragma once

#include <cstdint>
#include <string>

namespace vorn::gamegen {

// One file of the generated game in one of its revisions. Its bytes follow
// from the seed, the hash and the revision (GameContents.h), so that a state
// of the game is described without holding any contents.
struct GameFile
{
    std::string path;
    std::uint64_t hash = 0;
    std::uint32_t revision = 0;
    std::uint32_t size = 0;
};

} // namespace vorn::gamegen
