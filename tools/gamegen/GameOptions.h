#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorn::gamegen {

// What to generate. The defaults make a development game of a few MiB.
struct GameOptions
{
    std::filesystem::path out;
    std::uint64_t seed = 1;
    std::uint32_t files = 40;
    std::uint32_t patches = 3;
    std::uint32_t baseVersion = 1;
    // Empty: derived from the other options (`effectiveGeneration`).
    std::string generation;
    std::uint32_t maxFileKib = 512;
    std::uint32_t specialFiles = 4;

    // The generation to stamp: the one given, or "dev-" and 16 hexadecimal
    // digits that change with every option that changes the game, so that a
    // launcher keeps its download across runs with the same options.
    std::string effectiveGeneration() const;
    std::uint32_t maxFileSize() const { return maxFileKib * 1024; }
};

// Reads "--name value" pairs. False with a message on an unknown option, a
// missing or malformed value, or a value outside its range.
bool parseGameOptions(int argc, const char* const* argv, GameOptions& options, std::string& error);

extern const char* const kGameOptionsUsage;

} // namespace vorn::gamegen
