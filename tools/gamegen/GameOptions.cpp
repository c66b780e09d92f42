#include "tools/gamegen/GameOptions.h"

#include "assets/Fnv1a64.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace vorn::gamegen {

const char* const kGameOptionsUsage =
    "usage: vorn-gamegen --out DIR [options]\n"
    "Writes a generated game into DIR: data.pak (the pack at the base version),\n"
    "patches/<version>.vpatch for the versions after it, special/ (special files\n"
    "by their pack paths) and manifest.txt (every state, for checks).\n"
    "  --seed N            seed of the generated contents (1)\n"
    "  --files N           files in the pack (40)\n"
    "  --patches N         patches after the base version (3)\n"
    "  --base-version N    version of data.pak (1)\n"
    "  --generation TEXT   generation of data.pak: 1 to 32 printable ASCII\n"
    "                      characters without spaces (derived from the options)\n"
    "  --max-file-kib N    largest generated file, KiB (512)\n"
    "  --special-files N   special files (4)\n";

namespace {

constexpr std::uint32_t kGeneratorRevision = 1;
constexpr std::uint64_t kMaxVersion = std::numeric_limits<std::int32_t>::max();

bool parseNumber(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& out)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && stop == end && !text.empty() && out >= low && out <= high;
}

// Printable ASCII without spaces: the launcher writes the server's generation
// as UTF-8 but reads a pack's back one byte per character, so only ASCII
// compares equal after a full install.
bool isGenerationText(const std::string& text)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (const char c : text) {
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    return true;
}

struct NumberOption
{
    const char* name;
    std::uint64_t low;
    std::uint64_t high;
    void (*store)(GameOptions&, std::uint64_t);
};

const NumberOption kNumberOptions[] = {
    {"--seed", 0, std::numeric_limits<std::uint64_t>::max(),
     [](GameOptions& o, std::uint64_t n) { o.seed = n; }},
    {"--files", 0, 1000000, [](GameOptions& o, std::uint64_t n) { o.files = std::uint32_t(n); }},
    {"--patches", 0, 10000, [](GameOptions& o, std::uint64_t n) { o.patches = std::uint32_t(n); }},
    {"--base-version", 0, kMaxVersion,
     [](GameOptions& o, std::uint64_t n) { o.baseVersion = std::uint32_t(n); }},
    {"--max-file-kib", 1, std::numeric_limits<std::uint32_t>::max() / 1024,
     [](GameOptions& o, std::uint64_t n) { o.maxFileKib = std::uint32_t(n); }},
    {"--special-files", 0, 1000,
     [](GameOptions& o, std::uint64_t n) { o.specialFiles = std::uint32_t(n); }},
};

bool setNumber(GameOptions& options, const std::string& name, const std::string& value,
               std::string& error)
{
    for (const NumberOption& option : kNumberOptions) {
        if (name != option.name)
            continue;
        std::uint64_t number = 0;
        if (!parseNumber(value, option.low, option.high, number)) {
            error = name + " takes a whole number from " + std::to_string(option.low) + " to " +
                    std::to_string(option.high) + ", not \"" + value + "\"";
            return false;
        }
        option.store(options, number);
        return true;
    }
    error = "unknown option " + name;
    return false;
}

bool setOption(GameOptions& options, const std::string& name, const std::string& value,
               std::string& error)
{
    if (name == "--out") {
        options.out = value;
        return true;
    }
    if (name == "--generation") {
        if (!isGenerationText(value)) {
            error = "--generation takes 1 to 32 printable ASCII characters without spaces";
            return false;
        }
        options.generation = value;
        return true;
    }
    return setNumber(options, name, value, error);
}

} // namespace

std::string GameOptions::effectiveGeneration() const
{
    if (!generation.empty())
        return generation;
    char description[256];
    std::snprintf(description, sizeof(description),
                  "vorn-gamegen %u seed %" PRIu64 " files %u patches %u base %u kib %u special %u",
                  kGeneratorRevision, seed, files, patches, baseVersion, maxFileKib, specialFiles);
    const std::string text(description);
    char name[24];
    std::snprintf(name, sizeof(name), "dev-%016" PRIx64, assets::fnv1a64(text.data(), text.size()));
    return name;
}

bool parseGameOptions(int argc, const char* const* argv, GameOptions& options, std::string& error)
{
    options = GameOptions();
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
            return false;
        }
        if (!setOption(options, name, argv[i + 1], error))
            return false;
    }
    if (options.out.empty()) {
        error = "--out is required";
        return false;
    }
    if (std::uint64_t(options.baseVersion) + options.patches > kMaxVersion) {
        error = "the last patch's version must stay at most " + std::to_string(kMaxVersion) +
                ": the launcher reads versions as signed 32-bit numbers";
        return false;
    }
    return true;
}

} // namespace vorn::gamegen
