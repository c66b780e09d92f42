#pragma once

#include <filesystem>
#include <string>

namespace vorn::gamegen {

// Creates (or replaces) a pack of just its 4096-byte header block: slot 0
// committed with sequence 1 and an empty index, version 0, no generation.
// The pack library edits packs but never makes one; this is where the
// generator's pack starts.
bool writeEmptyPack(const std::filesystem::path& path, std::string& error);

} // namespace vorn::gamegen
