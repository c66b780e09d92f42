#pragma once

#include "tools/gamegen/GameFile.h"
#include "tools/gamegen/GameOptions.h"
#include "tools/gamegen/SplitMix64.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::gamegen {

// One patch of the chain: its version and its files, ascending by hash.
struct PlannedPatch
{
    std::uint32_t version = 0;
    std::vector<GameFile> files;
};

// Which files the game holds in which revision, decided from the options'
// seed alone. The pack at the base version holds the game's files and older
// copies of most special files. Each patch replaces some files (growing,
// shrinking or keeping their size), carries at least one file exactly as the
// pack already holds it, and adds new ones; patches never touch special
// files. The special files stand, in turn, in the pack with another size,
// with the same size but other bytes, exactly as listed, or not at all.
class GamePlan
{
public:
    // False with a message when two paths share a hash or a hash is 0.
    static bool make(const GameOptions& options, GamePlan& plan, std::string& error);

    const std::vector<GameFile>& packFiles() const { return packFiles_; }
    const std::vector<PlannedPatch>& patches() const { return patches_; }
    const std::vector<GameFile>& specialFiles() const { return specialFiles_; }

private:
    // What the random draw of a patch gave: a file whose bytes surely
    // changed, a file carried unchanged.
    struct Drawn
    {
        bool replaced = false;
        bool unchanged = false;
    };

    void planSpecialFiles(const GameOptions& options);
    void planPatches(const GameOptions& options);
    PlannedPatch planPatch(const GameOptions& options, std::uint32_t number);
    Drawn drawChanges(const GameOptions& options, PlannedPatch& patch, std::vector<bool>& taken);
    GameFile newFile(const GameOptions& options, bool empty);
    bool checkHashes(std::string& error) const;

    std::vector<GameFile> packFiles_;
    std::vector<PlannedPatch> patches_;
    std::vector<GameFile> specialFiles_;
    // The game's files as the newest patch so far leaves them, in the order
    // they were made; special files are not among them.
    std::vector<GameFile> current_;
    std::uint32_t nextFileNumber_ = 0;
    SplitMix64 random_{0};
};

} // namespace vorn::gamegen
