#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "assets/PatchApplier.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/PackSnapshot.h"
#include "tests/assets/kit/PatchBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

using Files = std::map<std::uint64_t, Bytes>;

// A pack and a patch to apply onto it, with the states a reader may find
// afterwards: the old one (what the pack held intact before) and the new one.
struct CrashScenario
{
    std::string name;
    Bytes pack;
    Bytes patch;
    Files oldFiles;
    Files newFiles;
    std::uint32_t oldVersion = 0;
    std::uint32_t newVersion = 0;
};

void PrintTo(const CrashScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

bool applyBytes(CookedPackFile& pack, const Bytes& patchBytes, const char*& reason)
{
    MemoryPackFile patch(patchBytes);
    PatchApplyStats stats;
    return applyPatch(pack, patch, testSha256(), stats, reason);
}

CrashScenario scenario(std::string name, Bytes pack, const PatchBuilder& patch)
{
    CrashScenario s;
    s.name = std::move(name);
    s.pack = std::move(pack);
    s.patch = patch.build();
    // The old state: what recovery keeps of the pack as it stands.
    MemoryPackFile probe(s.pack);
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!readPackHeader(probe, header, reason))
        ADD_FAILURE() << s.name << ": " << reason;
    s.oldVersion = header.version;
    for (const CookedPackEntry& entry : header.entries) {
        Bytes data(entry.size);
        if ((entry.size == 0 || probe.read(entry.offset, data.data(), entry.size)) &&
            sha256Of(data) == entry.sha256)
            s.oldFiles[entry.hash] = std::move(data);
    }
    s.newFiles = s.oldFiles;
    for (const PatchBuilder::File& file : patch.files())
        s.newFiles[file.hash] = file.data;
    s.newVersion = patch.patchNumber();
    return s;
}

Bytes sized(std::size_t length, std::uint8_t seed)
{
    return pattern(length, seed);
}

// Files that straddle 512-byte sectors, so that torn writes matter.
Bytes sectorPack()
{
    return simplePack({{0x100, sized(1500, 1)},
                       {0x200, sized(700, 2)},
                       {0x300, sized(2048, 3)},
                       {0x400, sized(90, 4)}},
                      0, 6, "gen-7");
}

PatchBuilder sectorPatch()
{
    PatchBuilder patch;
    patch.number(7)
        .file(0x100, sized(1400, 11)) // in place
        .file(0x200, sized(1300, 12)) // appended
        .file(0x300, sized(2048, 3))  // unchanged
        .file(0x350, sized(3000, 13)) // new
        .file(0x360, Bytes())         // new and empty
        .file(0x400, sized(90, 14));  // in place, same size
    return patch;
}

// The pack after one clean apply: slot 1 in use, and the next index goes
// into the region of the older slot's index.
Bytes secondCommitPack()
{
    MemoryPackFile pack(sectorPack());
    const char* reason = nullptr;
    if (!applyBytes(pack, sectorPatch().build(), reason))
        ADD_FAILURE() << reason;
    return pack.contents();
}

PatchBuilder followUpPatch()
{
    PatchBuilder patch;
    patch.number(8).file(0x100, sized(1450, 21)).file(0x300, sized(100, 22));
    return patch;
}

// An update broke off: the marker is set and one file's bytes are damaged.
Bytes interruptedPack()
{
    PackBuilder builder;
    std::vector<PackRecord> records = {builder.addContents(0x10, sized(600, 1)),
                                       builder.addContents(0x20, sized(900, 2), 100),
                                       builder.addContents(0x30, sized(64, 3))};
    PackSlotSpec& slot = builder.commit(0, 3, records, 200);
    slot.version = 2;
    builder.marker(3);
    Bytes image = builder.build();
    image[records[1].offset + 513] ^= 0x5A;
    return image;
}

PatchBuilder interruptedPatch()
{
    PatchBuilder patch;
    patch.number(3).file(0x10, sized(500, 31)).file(0x20, sized(900, 2)).file(0x40, sized(10, 33));
    return patch;
}

std::vector<CrashScenario> scenarios()
{
    return {
        scenario("InPlaceAppendedAndNew", sectorPack(), sectorPatch()),
        scenario("IndexIntoTheReusableRegion", secondCommitPack(), followUpPatch()),
        scenario("RecoveryFirst", interruptedPack(), interruptedPatch()),
        scenario("VersionOnly", sectorPack(), PatchBuilder().number(9)),
    };
}

// Opens a crash image as the next run would and recovers it without
// applying anything; the snapshot is of the committed result.
PackSnapshot recoverOnly(const Bytes& image)
{
    MemoryPackFile file(image);
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!readPackHeader(file, header, reason))
        return snapshotPack(file);
    CookedPackEditor editor(file, header);
    std::uint64_t removed = 0;
    CookedPackHeader committed;
    const bool ok =
        (!header.beingUpdated ||
         verifyAfterInterruptedUpdate(file, header, editor, testSha256(), removed, reason)) &&
        editor.commit(committed, reason);
    EXPECT_TRUE(ok) << reason;
    return snapshotPack(file);
}

// Each entry holds its old bytes: a state the pack had before the apply,
// less what recovery dropped.
bool isPartOfTheOldState(const Files& files, const Files& oldFiles)
{
    for (const auto& [hash, data] : files) {
        const auto old = oldFiles.find(hash);
        if (old == oldFiles.end() || old->second != data)
            return false;
    }
    return true;
}

void checkImage(const CrashScenario& s, const Bytes& image, const std::string& where)
{
    SCOPED_TRACE(where);
    const PackSnapshot found = snapshotPack(image);
    ASSERT_TRUE(found.readable) << found.reason;
    if (!found.header.beingUpdated) {
        EXPECT_TRUE(found.digestsMatch) << "an unmarked pack holds damaged entries";
    }

    const PackSnapshot recovered = recoverOnly(image);
    ASSERT_TRUE(recovered.readable) << recovered.reason;
    EXPECT_TRUE(recovered.digestsMatch);
    EXPECT_FALSE(recovered.header.beingUpdated);
    if (recovered.header.version == s.newVersion && s.newVersion != s.oldVersion) {
        EXPECT_EQ(s.newFiles, recovered.files);
    } else {
        EXPECT_EQ(s.oldVersion, recovered.header.version);
        EXPECT_TRUE(isPartOfTheOldState(recovered.files, s.oldFiles));
    }

    MemoryPackFile again(image);
    const char* reason = nullptr;
    ASSERT_TRUE(applyBytes(again, s.patch, reason)) << reason;
    const PackSnapshot converged = snapshotPack(again.contents());
    EXPECT_TRUE(converged.digestsMatch);
    EXPECT_FALSE(converged.header.beingUpdated);
    EXPECT_EQ(s.newVersion, converged.header.version);
    EXPECT_EQ(s.newFiles, converged.files);
}

class PatchCrash : public testing::TestWithParam<CrashScenario>
{};

TEST_P(PatchCrash, EveryCrashLeavesTheOldOrTheNewStateAndReapplyingConverges)
{
    const CrashScenario& s = GetParam();
    MemoryPackFile clean(s.pack);
    const char* reason = nullptr;
    ASSERT_TRUE(applyBytes(clean, s.patch, reason)) << reason;
    const std::uint64_t operations = clean.operationCount();
    ASSERT_TRUE(clean.pending().empty());
    // Once the slot is flushed, nothing a crash can do undoes the apply.
    checkImage(s, clean.durable(), "after the last operation");
    const PackSnapshot done = snapshotPack(clean.durable());
    EXPECT_EQ(s.newFiles, done.files);
    EXPECT_FALSE(done.header.beingUpdated);

    for (std::uint64_t n = 1; n <= operations; ++n) {
        MemoryPackFile pack(s.pack);
        pack.crashAtOperation(n);
        EXPECT_FALSE(applyBytes(pack, s.patch, reason));
        const std::vector<Bytes> images = crashImages(pack, std::uint32_t(n), 8);
        for (std::size_t i = 0; i < images.size(); ++i)
            checkImage(s, images[i],
                       "crash at operation " + std::to_string(n) + ", image " + std::to_string(i));
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Patch, PatchCrash, testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

} // namespace
