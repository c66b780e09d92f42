#include "assets/CookedPackReader.h"
#include "assets/PatchApplier.h"
#include "assets/PatchContents.h"
#include "assets/PatchReader.h"
#include "fuzz/ApplyInput.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/Repair.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackSnapshot.h"
#include "tests/assets/kit/TestSha256.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

using namespace vorn::assets;
using vorn::assets::fuzz::ApplyInput;
using vorn::assets::fuzz::require;
using vorn::assets::testkit::Bytes;
using vorn::assets::testkit::MemoryPackFile;

namespace {

struct Run
{
    bool ok = false;
    const char* reason = nullptr;
    PatchApplyStats stats;
};

Run applyOnto(MemoryPackFile& pack, const Bytes& patchBytes)
{
    MemoryPackFile patch(patchBytes);
    Run run;
    run.ok = applyPatch(pack, patch, testkit::testSha256(), run.stats, run.reason);
    require(run.ok || run.reason != nullptr, "a failure has a reason");
    return run;
}

// Entries of the original pack whose stored bytes already disagree with
// their digests. An unmarked pack is trusted, so the applier may skip such a
// file as unchanged; any other file must end up with the patch's bytes.
std::set<std::uint64_t> lyingEntries(const Bytes& pack)
{
    std::set<std::uint64_t> lying;
    MemoryPackFile file(pack);
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!readPackHeader(file, header, reason))
        return lying;
    for (const CookedPackEntry& entry : header.entries) {
        Bytes data(entry.size);
        if ((entry.size != 0 && !file.read(entry.offset, data.data(), entry.size)) ||
            testkit::sha256Of(data) != entry.sha256)
            lying.insert(entry.hash);
    }
    return lying;
}

// The bytes of every entry of the original pack that the patch does not name
// and whose stored bytes match its digest: nothing may take them away.
std::map<std::uint64_t, Bytes> intactOutside(const Bytes& pack, const PatchContents& patch)
{
    std::map<std::uint64_t, Bytes> intact;
    MemoryPackFile file(pack);
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!readPackHeader(file, header, reason))
        return intact;
    std::set<std::uint64_t> named;
    for (const PatchEntry& entry : patch.entries)
        named.insert(entry.hash);
    for (const CookedPackEntry& entry : header.entries) {
        Bytes data(entry.size);
        if (named.count(entry.hash) == 0 &&
            (entry.size == 0 || file.read(entry.offset, data.data(), entry.size)) &&
            testkit::sha256Of(data) == entry.sha256)
            intact.emplace(entry.hash, std::move(data));
    }
    return intact;
}

void checkKept(const Bytes& result, const std::map<std::uint64_t, Bytes>& intact)
{
    MemoryPackFile file(result);
    const testkit::PackSnapshot snapshot = testkit::snapshotPack(file);
    require(snapshot.readable, "a pack that kept its files reads");
    for (const auto& [hash, data] : intact) {
        const auto held = snapshot.files.find(hash);
        require(held != snapshot.files.end(), "an intact file outside the patch stays");
        require(held->second == data, "an intact file outside the patch keeps its bytes");
    }
}

// Whether every file's contents in the patch match their digest.
bool everyFileIntact(const Bytes& patchBytes, const PatchContents& patch)
{
    for (const PatchEntry& entry : patch.entries)
        if (testkit::sha256Of(patchBytes.data() + entry.dataOffset, entry.size) != entry.sha256)
            return false;
    return true;
}

void checkApplied(const Bytes& result, const PatchContents& patch,
                  const std::set<std::uint64_t>& lying)
{
    MemoryPackFile file(result);
    const testkit::PackSnapshot snapshot = testkit::snapshotPack(file);
    require(snapshot.readable, "an applied pack reads");
    require(!snapshot.header.beingUpdated, "an applied pack is not being updated");
    require(snapshot.header.version == patch.number, "the patch number is the version");
    for (const PatchEntry& entry : patch.entries) {
        const CookedPackEntry* held = findPackEntry(snapshot.header, entry.hash);
        require(held != nullptr, "every patch file is in the index");
        require(held->size == entry.size && held->sha256 == entry.sha256,
                "the index holds the patch's size and digest");
        if (lying.count(entry.hash) != 0)
            continue;
        // The patch's own bytes of a file skipped as unchanged are never
        // read, so the stored bytes are held to the digest, not to them.
        require(testkit::sha256Of(snapshot.files.at(entry.hash)) == entry.sha256,
                "the stored bytes match the patch's digest");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ApplyInput input = ApplyInput::decode(data, size);
    if (input.flags & ApplyInput::kRepairPack)
        fuzz::repairPack(input.pack);
    if (input.flags & ApplyInput::kRepairPatch)
        fuzz::repairPatch(input.patch);

    MemoryPackFile pack(input.pack);
    const Run first = applyOnto(pack, input.patch);
    const std::uint64_t operations = pack.operationCount();
    MemoryPackFile patchFile(input.patch);
    PatchContents patch;
    const char* reason = nullptr;
    if (!readPatch(patchFile, patch, reason)) {
        require(!first.ok && pack.count(MemoryPackFile::Op::Write) == 0,
                "a patch that does not read leaves the pack alone");
        return 0;
    }
    if (!first.ok)
        return 0;
    const std::set<std::uint64_t> lying = lyingEntries(input.pack);
    const std::map<std::uint64_t, Bytes> intact = intactOutside(input.pack, patch);
    checkApplied(pack.contents(), patch, lying);
    checkKept(pack.contents(), intact);
    require(first.stats.written + first.stats.unchanged == patch.entries.size(),
            "every file is counted once");

    // A second apply of the same patch finds everything in place.
    const Bytes applied = pack.contents();
    const Run again = applyOnto(pack, input.patch);
    require(again.ok && again.stats.written == 0, "applying twice writes nothing");
    require(pack.contents() == applied, "applying twice changes no byte");

    if (!(input.flags & ApplyInput::kInjectFault))
        return 0;
    // One failed operation, then a clean run: the clean run completes the patch.
    MemoryPackFile faulty(input.pack);
    faulty.failOperation(1 + input.fault % (operations == 0 ? 1 : operations));
    applyOnto(faulty, input.patch);
    MemoryPackFile retried(faulty.contents());
    const Run last = applyOnto(retried, input.patch);
    // Recovery may drop a file that the first run skipped unread, and then
    // the patch's own copy is needed.
    require(last.ok || !everyFileIntact(input.patch, patch),
            "a clean run after a failed one succeeds");
    if (last.ok) {
        checkApplied(retried.contents(), patch, lying);
        checkKept(retried.contents(), intact);
    }
    return 0;
}
