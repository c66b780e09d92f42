#include "tools/gamegen/GameGenerator.h"

#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "tools/gamegen/EmptyPack.h"
#include "tools/gamegen/GameContents.h"
#include "tools/gamegen/PatchWriter.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace vorn::gamegen {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".vorn-gamegen";

std::string hashText(std::uint64_t hash)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

bool writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (out)
        return true;
    error = "cannot write " + path.string();
    return false;
}

std::array<std::uint8_t, 32> generationBytes(const std::string& text)
{
    std::array<std::uint8_t, 32> bytes{};
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

// Empties a folder of an earlier run: a stale patch of a longer chain would
// otherwise be served with the new game. A folder that holds anything else is
// left alone.
bool clearEarlierRun(const fs::path& out, std::string& error)
{
    std::error_code code;
    if (!fs::is_directory(out, code)) {
        error = out.string() + " is not a folder";
        return false;
    }
    const bool empty = fs::is_empty(out, code);
    const bool ours = !code && fs::exists(out / kMarker, code);
    if (!code && !empty && !ours) {
        error = out.string() + " is not empty and was not made by vorn-gamegen";
        return false;
    }
    std::vector<fs::path> earlier;
    for (fs::directory_iterator it(out, code), end; !code && it != end; it.increment(code)) {
        if (it->path().filename() != kMarker)
            earlier.push_back(it->path());
    }
    for (const fs::path& path : earlier) {
        if (!code)
            fs::remove_all(path, code);
    }
    if (code)
        error = "cannot empty " + out.string() + ": " + code.message();
    return !code;
}

} // namespace

bool GameGenerator::run(std::string& error)
{
    GamePlan plan;
    if (!GamePlan::make(options_, plan, error) || !prepareFolder(error))
        return false;
    const std::uint32_t last = options_.baseVersion + options_.patches;
    header_ = "vorn-gamegen-manifest 1\ngeneration " + options_.effectiveGeneration() +
              "\nbase-version " + std::to_string(options_.baseVersion) + "\nversion " +
              std::to_string(last) + "\n";
    PackState state;
    if (!writePack(plan, state, error))
        return false;
    for (const PlannedPatch& patch : plan.patches()) {
        if (!writePatch(patch, state, error))
            return false;
    }
    if (!writeSpecialFiles(plan, error) || !writeManifest(error))
        return false;
    std::printf("vorn-gamegen: %s: data.pak version %u, generation %s, %zu files, %" PRIu64
                " bytes; %u patches up to version %u; %u special files\n",
                options_.out.string().c_str(), options_.baseVersion,
                options_.effectiveGeneration().c_str(), plan.packFiles().size(), packBytes_,
                options_.patches, last, options_.specialFiles);
    return true;
}

bool GameGenerator::prepareFolder(std::string& error)
{
    const fs::path& out = options_.out;
    std::error_code code;
    if (fs::exists(out, code) && !clearEarlierRun(out, error))
        return false;
    // The marker goes first, so that a run stopped half-way leaves a folder
    // that the next run may empty.
    const std::string marker = "made by vorn-gamegen\n";
    if (!code)
        fs::create_directories(out, code);
    if (!code && !writeBytes(out / kMarker, {marker.begin(), marker.end()}, error))
        return false;
    if (!code)
        fs::create_directories(out / "patches", code);
    if (!code)
        fs::create_directories(out / "special", code);
    if (code)
        error = "cannot prepare " + out.string() + ": " + code.message();
    return !code;
}

bool GameGenerator::writePack(const GamePlan& plan, PackState& state, std::string& error)
{
    const fs::path path = options_.out / "data.pak";
    if (!writeEmptyPack(path, error))
        return false;
    assets::CookedPackDiskFile file;
    assets::CookedPackHeader header;
    const char* reason = "cannot open it";
    if (!file.open(path.c_str(), 1) || !assets::readPackHeader(file, header, reason)) {
        error = "the empty pack does not read: " + std::string(reason);
        return false;
    }
    assets::CookedPackEditor editor(file, header);
    for (const GameFile& game : plan.packFiles()) {
        const std::vector<std::uint8_t> bytes = gameFileContents(options_.seed, game);
        const Digest digest = sha256Of(bytes);
        int mode = 0;
        if (!editor.writeFile(game.hash, bytes.data(), game.size, digest, mode, reason)) {
            error = "cannot write " + game.path + " into the pack: " + reason;
            return false;
        }
        state[game.hash] = {game.path, game.size, digest};
    }
    editor.setVersionAndGeneration(options_.baseVersion,
                                   generationBytes(options_.effectiveGeneration()));
    assets::CookedPackHeader committed;
    if (!editor.commit(committed, reason)) {
        error = "cannot commit the pack: " + std::string(reason);
        return false;
    }
    packBytes_ = committed.dataEnd;
    noteState(options_.baseVersion, state);
    return true;
}

bool GameGenerator::writePatch(const PlannedPatch& patch, PackState& state, std::string& error)
{
    const std::string name = std::to_string(patch.version) + ".vpatch";
    PatchWriter writer(openSslSha256());
    if (!writer.open(options_.out / "patches" / name, patch.version,
                     std::uint32_t(patch.files.size()), error))
        return false;
    for (const GameFile& game : patch.files) {
        const std::vector<std::uint8_t> bytes = gameFileContents(options_.seed, game);
        if (!writer.addFile(game.hash, bytes.data(), game.size, error))
            return false;
        state[game.hash] = {game.path, game.size, sha256Of(bytes)};
    }
    if (!writer.finish(error))
        return false;
    header_ += "patch " + std::to_string(patch.version) + " patches/" + name + "\n";
    noteState(patch.version, state);
    return true;
}

bool GameGenerator::writeSpecialFiles(const GamePlan& plan, std::string& error)
{
    for (const GameFile& game : plan.specialFiles()) {
        const fs::path path = options_.out / "special" / fs::path(game.path);
        std::error_code code;
        fs::create_directories(path.parent_path(), code);
        const std::vector<std::uint8_t> bytes = gameFileContents(options_.seed, game);
        if (!writeBytes(path, bytes, error))
            return false;
        specials_ += "special " + hashText(game.hash) + " " + std::to_string(game.size) + " " +
                     hexOf(sha256Of(bytes)) + " " + game.path + "\n";
    }
    return true;
}

void GameGenerator::noteState(std::uint32_t version, const PackState& state)
{
    for (const auto& [hash, stored] : state) {
        entries_ += "entry " + std::to_string(version) + " " + hashText(hash) + " " +
                    std::to_string(stored.size) + " " + hexOf(stored.sha256) + " " + stored.path +
                    "\n";
    }
}

bool GameGenerator::writeManifest(std::string& error)
{
    const std::string text = header_ + entries_ + specials_;
    return writeBytes(options_.out / "manifest.txt",
                      std::vector<std::uint8_t>(text.begin(), text.end()), error);
}

} // namespace vorn::gamegen
