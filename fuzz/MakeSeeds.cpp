// Writes a small seed corpus for each fuzz target: valid packs and patches
// of every shape the tests use, so that the fuzzers start past the checks.
#include "assets/PatchApplier.h"
#include "fuzz/ApplyInput.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/PatchBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vorn::assets;
using namespace vorn::assets::testkit;
using vorn::assets::fuzz::ApplyInput;
namespace fs = std::filesystem;

namespace {

bool writeSeed(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

Bytes emptyPack()
{
    PackBuilder builder;
    builder.commit(0, 1, {});
    return builder.build();
}

Bytes markedPack()
{
    PackBuilder builder;
    std::vector<PackRecord> records = {builder.addContents(0x10, pattern(600, 1)),
                                       builder.addContents(0x20, pattern(90, 2), 40)};
    builder.commit(0, 4, records, 120).version = 2;
    builder.marker(4);
    return builder.build();
}

PatchBuilder smallPatch()
{
    PatchBuilder patch;
    patch.number(5).file(0x10, pattern(500, 3)).file(0x18, Bytes()).file(0x30, pattern(700, 4));
    return patch;
}

// A pack after one apply: both slots valid, so the next index is placed in
// the older slot's region.
Bytes twoSlotPack()
{
    MemoryPackFile pack(simplePack({{0x10, pattern(300, 5)}, {0x20, pattern(40, 6)}}));
    MemoryPackFile patch(smallPatch().build());
    PatchApplyStats stats;
    const char* reason = nullptr;
    applyPatch(pack, patch, testSha256(), stats, reason);
    return pack.contents();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const std::vector<Bytes> packs = {
        emptyPack(), simplePack({{0x10, pattern(100, 1)}, {0x20, pattern(600, 2)}}, 16),
        twoSlotPack(), markedPack()};
    const std::vector<Bytes> patches = {
        PatchBuilder().number(2).build(), smallPatch().build(),
        PatchBuilder().number(3).file(0x20, pattern(90, 2)).build()};
    bool ok = true;
    for (std::size_t i = 0; i < packs.size(); ++i)
        ok = writeSeed(root / "pack_header", "pack" + std::to_string(i), packs[i]) && ok;
    for (std::size_t i = 0; i < patches.size(); ++i)
        ok = writeSeed(root / "patch_reader", "patch" + std::to_string(i), patches[i]) && ok;
    const std::uint8_t flagSets[] = {0, ApplyInput::kRepairPack | ApplyInput::kRepairPatch,
                                     ApplyInput::kRepairPack | ApplyInput::kRepairPatch |
                                         ApplyInput::kInjectFault};
    int seed = 0;
    for (const Bytes& pack : packs)
        for (const Bytes& patch : patches)
            for (const std::uint8_t flags : flagSets) {
                const ApplyInput input{flags, std::uint8_t(seed * 7), pack, patch};
                ok = writeSeed(root / "patch_apply", "apply" + std::to_string(seed++),
                               input.encode()) &&
                     ok;
            }
    return ok ? 0 : 1;
}
