#include "tools/gamegen/GamePlan.h"

#include "tools/gamegen/PathHash.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace vorn::gamegen {

namespace {

struct Folder
{
    const char* folder;
    const char* stem;
    const char* extension;
};

// Mixed case on purpose: the path hash is taken over the lower-cased path.
constexpr Folder kFolders[] = {
    {"Data/Maps", "Zone", ".map"},      {"Data/Textures", "Stone", ".DDS"},
    {"Data/Sounds", "Ambient", ".ogg"}, {"Data/Models", "Creature", ".mdl"},
    {"Data/Scripts", "Quest", ".lua"},  {"Data/UI", "Panel", ".xml"},
    {"Data/Text", "Dialog", ".txt"},
};

constexpr const char* kSpecialPaths[] = {
    "Data/Config/Servers.txt",
    "Data/UI/Motd.txt",
    "Data/Config/Client.ini",
    "Data/Config/Filter.txt",
};

// How a special file stands in the pack before the special-file phase.
enum SpecialKind
{
    kOtherSize,
    kOtherBytes,
    kSameBytes,
    kMissing,
    kSpecialKinds
};

std::string gamePath(std::uint32_t number)
{
    const Folder& folder = kFolders[number % std::size(kFolders)];
    char name[32];
    std::snprintf(name, sizeof(name), "_%04u", number);
    return std::string(folder.folder) + "/" + folder.stem + name + folder.extension;
}

std::string specialPath(std::uint32_t number)
{
    if (number < std::size(kSpecialPaths))
        return kSpecialPaths[number];
    char name[48];
    std::snprintf(name, sizeof(name), "Data/Config/Special_%02u.cfg", number);
    return name;
}

GameFile makeFile(std::string path, std::uint32_t revision, std::uint32_t size)
{
    const std::uint64_t hash = pathHash(path);
    return {std::move(path), hash, revision, size};
}

// Mostly small files, some of tens of KiB and a few large ones.
std::uint32_t pickSize(SplitMix64& random, std::uint32_t largest)
{
    const std::uint64_t draw = random.below(100);
    if (draw < 5)
        return 0;
    std::uint64_t low = 65537;
    std::uint64_t high = largest;
    if (draw < 40) {
        low = 1;
        high = 4096;
    } else if (draw < 85) {
        low = 4097;
        high = 65536;
    }
    high = std::min<std::uint64_t>(high, largest);
    return std::uint32_t(random.between(std::min(low, high), high));
}

// A new revision of the file: larger, smaller or of the same size.
GameFile replaced(SplitMix64& random, const GameFile& file, std::uint64_t draw,
                  std::uint32_t largest)
{
    GameFile next = file;
    ++next.revision;
    if (draw < 8)
        next.size = std::uint32_t(
            std::min<std::uint64_t>(largest, file.size + random.between(1, file.size / 2 + 4096)));
    else if (draw < 16)
        next.size = std::uint32_t(random.below(file.size));
    return next;
}

// A replacement that surely changes the bytes: at least 16 bytes, so the
// revision it starts with differs (GameContents.h).
GameFile surelyReplaced(SplitMix64& random, const GameFile& file, std::uint32_t largest)
{
    GameFile next = file;
    ++next.revision;
    next.size =
        std::uint32_t(std::min<std::uint64_t>(largest, file.size + random.between(16, 4096)));
    return next;
}

std::size_t firstFree(const std::vector<bool>& taken, std::size_t start)
{
    for (std::size_t step = 0; step < taken.size(); ++step) {
        const std::size_t i = (start + step) % taken.size();
        if (!taken[i])
            return i;
    }
    return taken.size();
}

} // namespace

bool GamePlan::make(const GameOptions& options, GamePlan& plan, std::string& error)
{
    plan = GamePlan();
    plan.random_ = SplitMix64(options.seed);
    for (std::uint32_t i = 0; i < options.files; ++i)
        plan.current_.push_back(plan.newFile(options, false));
    plan.packFiles_ = plan.current_;
    plan.planSpecialFiles(options);
    plan.planPatches(options);
    return plan.checkHashes(error);
}

void GamePlan::planSpecialFiles(const GameOptions& options)
{
    for (std::uint32_t i = 0; i < options.specialFiles; ++i) {
        // At least 64 bytes: the list never names an empty file, and half of
        // it still holds the revision.
        const auto size = std::uint32_t(random_.between(64, 4096));
        const GameFile listed = makeFile(specialPath(i), 1, size);
        switch (i % kSpecialKinds) {
        case kOtherSize:
            packFiles_.push_back(makeFile(listed.path, 0, size / 2));
            break;
        case kOtherBytes:
            packFiles_.push_back(makeFile(listed.path, 0, size));
            break;
        case kSameBytes:
            packFiles_.push_back(listed);
            break;
        default:
            break;
        }
        specialFiles_.push_back(listed);
    }
}

void GamePlan::planPatches(const GameOptions& options)
{
    for (std::uint32_t number = 1; number <= options.patches; ++number)
        patches_.push_back(planPatch(options, number));
}

PlannedPatch GamePlan::planPatch(const GameOptions& options, std::uint32_t number)
{
    PlannedPatch patch;
    patch.version = options.baseVersion + number;
    std::vector<bool> taken(current_.size(), false);
    const Drawn drawn = drawChanges(options, patch, taken);
    // Make sure of one replacement and one unchanged file where there are files.
    const std::size_t replace =
        drawn.replaced ? taken.size() : firstFree(taken, random_.below(taken.size()));
    if (replace < taken.size()) {
        current_[replace] = surelyReplaced(random_, current_[replace], options.maxFileSize());
        taken[replace] = true;
        patch.files.push_back(current_[replace]);
    }
    const std::size_t keep =
        drawn.unchanged ? taken.size() : firstFree(taken, random_.below(taken.size()));
    if (keep < taken.size())
        patch.files.push_back(current_[keep]);

    const std::uint32_t additions = std::max<std::uint32_t>(1, options.files / 12);
    for (std::uint32_t i = 0; i < additions; ++i) {
        // The first patch brings an empty file: an entry without contents.
        current_.push_back(newFile(options, number == 1 && i == 0));
        patch.files.push_back(current_.back());
    }
    std::sort(patch.files.begin(), patch.files.end(),
              [](const GameFile& a, const GameFile& b) { return a.hash < b.hash; });
    return patch;
}

// About a quarter of the files change, a few go in unchanged.
GamePlan::Drawn GamePlan::drawChanges(const GameOptions& options, PlannedPatch& patch,
                                      std::vector<bool>& taken)
{
    Drawn drawn;
    for (std::size_t i = 0; i < current_.size(); ++i) {
        const std::uint64_t draw = random_.below(100);
        if (draw >= 28)
            continue;
        if (draw < 24) {
            const GameFile next = replaced(random_, current_[i], draw, options.maxFileSize());
            drawn.replaced = drawn.replaced || next.size != current_[i].size || next.size >= 16;
            current_[i] = next;
        } else {
            drawn.unchanged = true;
        }
        taken[i] = true;
        patch.files.push_back(current_[i]);
    }
    return drawn;
}

GameFile GamePlan::newFile(const GameOptions& options, bool empty)
{
    const std::uint32_t size = empty ? 0 : pickSize(random_, options.maxFileSize());
    return makeFile(gamePath(nextFileNumber_++), 0, size);
}

bool GamePlan::checkHashes(std::string& error) const
{
    std::unordered_map<std::uint64_t, std::string> paths;
    const auto check = [&](const GameFile& file) {
        if (file.hash == 0) {
            error = "the path hash of " + file.path + " is 0";
            return false;
        }
        const auto [at, inserted] = paths.emplace(file.hash, file.path);
        if (inserted || at->second == file.path)
            return true;
        error = file.path + " and " + at->second + " have the same path hash";
        return false;
    };
    for (const PlannedPatch& patch : patches_) {
        if (!std::all_of(patch.files.begin(), patch.files.end(), check))
            return false;
    }
    return std::all_of(packFiles_.begin(), packFiles_.end(), check) &&
           std::all_of(specialFiles_.begin(), specialFiles_.end(), check);
}

} // namespace vorn::gamegen
