#pragma once

#include "tools/gamegen/GameOptions.h"
#include "tools/gamegen/GamePlan.h"
#include "tools/gamegen/OpenSslSha256.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vorn::gamegen {

// Writes the planned game into the output folder:
//   data.pak                 the pack at the base version, with the generation
//   patches/<v>.vpatch       one patch per version after it, in a chain
//   special/<pack path>      the special files' listed contents
//   manifest.txt             what each version of the pack holds, and the
//                            special files with their hashes and digests
// The folder is emptied first, but only when it is empty or was made here.
//
// manifest.txt is plain lines of fields split by one space (tools/make-dev-
// content.py and the tests read it; paths hold no spaces):
//   vorn-gamegen-manifest 1
//   generation <text>
//   base-version <version of data.pak>
//   version <version after the last patch>
//   patch <version> patches/<version>.vpatch
//   entry <version> <hash, 16 hex digits> <size> <sha256, 64 hex digits> <path>
//   special <hash> <size> <sha256> <path under special/>
class GameGenerator
{
public:
    explicit GameGenerator(GameOptions options) : options_(std::move(options)) {}

    bool run(std::string& error);

private:
    struct StoredFile
    {
        std::string path;
        std::uint32_t size = 0;
        Digest sha256{};
    };
    // One version of the pack: every file by its hash.
    using PackState = std::map<std::uint64_t, StoredFile>;

    bool prepareFolder(std::string& error);
    bool writePack(const GamePlan& plan, PackState& state, std::string& error);
    bool writePatch(const PlannedPatch& patch, PackState& state, std::string& error);
    bool writeSpecialFiles(const GamePlan& plan, std::string& error);
    void noteState(std::uint32_t version, const PackState& state);
    bool writeManifest(std::string& error);

    GameOptions options_;
    std::string header_;
    std::string entries_;
    std::string specials_;
    std::uint64_t packBytes_ = 0;
};

} // namespace vorn::gamegen
