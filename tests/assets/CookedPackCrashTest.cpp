// Crash consistency of the pack over several commit cycles: the run is cut at
// every operation in turn, every image a crash can leave there is reopened,
// recovered and checked, and the interrupted work is redone.
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

using Op = MemoryPackFile::Op;
using Generation = std::array<std::uint8_t, 32>;

Generation generationOf(const std::string& text)
{
    Generation generation{};
    std::copy(text.begin(), text.end(), generation.begin());
    return generation;
}

struct Action
{
    enum class Kind
    {
        Write,
        Remove,
        Version
    };
    Kind kind;
    std::uint64_t hash = 0;
    Bytes data;
    std::uint32_t version = 0;
    std::string generation;
};

Action write(std::uint64_t hash, Bytes data)
{
    return {Action::Kind::Write, hash, std::move(data), 0, {}};
}

Action remove(std::uint64_t hash)
{
    return {Action::Kind::Remove, hash, {}, 0, {}};
}

Action version(std::uint32_t number, const std::string& generation)
{
    return {Action::Kind::Version, 0, {}, number, generation};
}

using Cycle = std::vector<Action>;

// What a pack holds, as the launcher would see it.
struct State
{
    std::map<std::uint64_t, Bytes> files;
    std::uint32_t version = 0;
    Generation generation{};

    bool operator==(const State& other) const
    {
        return files == other.files && version == other.version && generation == other.generation;
    }
};

State apply(State state, const Cycle& cycle)
{
    for (const Action& action : cycle) {
        if (action.kind == Action::Kind::Write) {
            state.files[action.hash] = action.data;
        } else if (action.kind == Action::Kind::Remove) {
            state.files.erase(action.hash);
        } else {
            state.version = action.version;
            state.generation = generationOf(action.generation);
        }
    }
    return state;
}

// One operation of the launcher on the pack: read, recover when it was being
// updated, edit, commit. False as soon as any step fails.
bool runCycle(CookedPackFile& file, const Cycle& cycle)
{
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!readPackHeader(file, header, reason))
        return false;
    CookedPackEditor editor(file, header);
    std::uint64_t removed = 0;
    if (!verifyAfterInterruptedUpdate(file, header, editor, testSha256(), removed, reason))
        return false;
    for (const Action& action : cycle) {
        int mode = 0;
        if (action.kind == Action::Kind::Write) {
            if (!editor.writeFile(action.hash, action.data.data(),
                                  std::uint32_t(action.data.size()), sha256Of(action.data), mode,
                                  reason))
                return false;
        } else if (action.kind == Action::Kind::Remove) {
            editor.removeFile(action.hash);
        } else {
            editor.setVersionAndGeneration(action.version, generationOf(action.generation));
        }
    }
    CookedPackHeader out;
    return editor.commit(out, reason);
}

// Reads the state of a pack, checking that every entry's bytes match its
// digest. Empty optional-like result through `ok`.
bool readState(const Bytes& image, State& state, bool& beingUpdated, std::string& problem)
{
    MemoryPackFile file(image);
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!readPackHeader(file, header, reason)) {
        problem = reason;
        return false;
    }
    beingUpdated = header.beingUpdated;
    state = State();
    state.version = header.version;
    state.generation = header.generation;
    for (const CookedPackEntry& entry : header.entries) {
        Bytes bytes(image.begin() + entry.offset, image.begin() + entry.offset + entry.size);
        if (!beingUpdated && sha256Of(bytes) != entry.sha256) {
            problem = "entry " + std::to_string(entry.hash) + " does not match its digest";
            return false;
        }
        state.files[entry.hash] = std::move(bytes);
    }
    return true;
}

// Recovers an image as the next operation would (an empty cycle) and returns
// the image afterwards.
bool recover(const Bytes& image, Bytes& recovered, std::string& problem)
{
    MemoryPackFile file(image);
    if (!runCycle(file, {})) {
        problem = "recovery failed";
        return false;
    }
    recovered = file.contents();
    return true;
}

struct Scenario
{
    const char* name;
    Bytes initial;
    State start;
    std::vector<Cycle> cycles;
};

const Bytes kA = pattern(1500, 1);
const Bytes kB = pattern(700, 2);
const Bytes kC = pattern(40, 3);

std::vector<Cycle> fiveCycles()
{
    return {
        {write(10, pattern(1400, 11)), write(50, pattern(900, 12)), version(2, "gen-1")},
        {write(20, pattern(1300, 13)), remove(30), write(40, pattern(90, 14))},
        {write(10, pattern(1450, 15)), write(50, pattern(600, 16)), version(3, "gen-2")},
        {version(4, "gen-2"), remove(50)},
        {write(30, pattern(40, 3)), write(10, pattern(2100, 17)), write(20, pattern(1300, 13))},
    };
}

State startState(const std::map<std::uint64_t, Bytes>& files)
{
    State state;
    state.files = files;
    state.version = 1;
    state.generation = generationOf("gen-1");
    return state;
}

Scenario plainScenario()
{
    Scenario s{"plain", {}, {}, fiveCycles()};
    s.initial = simplePack({{10, kA}, {20, kB}, {30, kC}, {40, {}}}, 100);
    s.start = startState({{10, kA}, {20, kB}, {30, kC}, {40, {}}});
    return s;
}

// Files 10 and 11 share one region, and file 40's region holds the index in
// use: nothing may rewrite either in place.
Scenario sharedScenario()
{
    PackBuilder builder;
    const PackRecord a = builder.addContents(10, kA, 100);
    PackRecord twin = a;
    twin.hash = 11;
    const PackRecord b = builder.addContents(20, kB, 100);
    const PackRecord c = builder.addContents(30, kC, 100);
    // File 40 is the first record of the index block that follows.
    PackRecord overIndex;
    overIndex.hash = 40;
    overIndex.offset = builder.end();
    overIndex.size = 56;
    overIndex.capacity = 56;
    const Bytes firstRecord = encodeRecord(a);
    overIndex.sha256 = sha256Of(firstRecord);
    builder.commit(0, 1, {a, twin, b, c, overIndex});
    Scenario s{"shared",
               builder.build(),
               startState({{10, kA}, {11, kA}, {20, kB}, {30, kC}, {40, firstRecord}}),
               {}};
    s.cycles = {
        {write(10, pattern(1500, 21)), write(20, pattern(650, 22)), write(40, pattern(56, 26))},
        {write(11, pattern(1400, 23)), version(2, "gen-1")},
        {write(10, pattern(1500, 24)), write(11, pattern(1500, 25)), remove(30)},
        {write(40, pattern(50, 27)), write(20, pattern(700, 28))},
    };
    return s;
}

// Two states whose index regions are laid out so that the older one's
// (the region the next commit may reuse) spans the index in use or, with
// `overEntry`, the contents of file 30 instead. With `removeFirst` the first
// cycle removes file 30 and writes nothing else, so no marker covers it.
Scenario reusableScenario(bool overEntry, bool removeFirst = false)
{
    PackBuilder builder;
    const PackRecord a = builder.addContents(10, kA);
    const PackRecord b = builder.addContents(20, kB);
    PackRecord c;
    if (!overEntry)
        c = builder.addContents(30, kC);
    const PackSlotSpec older = builder.commit(0, 1, {a});
    std::uint64_t paddingEnd = 0;
    if (overEntry) {
        c = builder.addContents(30, kC);
        builder.addBytes(Bytes(300, 0));
        paddingEnd = builder.end();
    }
    builder.commit(1, 2, {a, b, c}, 300);
    PackSlotSpec& reusable = builder.slot(0);
    reusable = older;
    reusable.dataEnd = builder.end();
    if (overEntry)
        reusable.indexCapacity = paddingEnd - older.indexOffset;
    else
        reusable.indexCapacity = builder.end() - older.indexOffset;
    Scenario s{removeFirst ? "reusableOverRemovedEntry"
               : overEntry ? "reusableOverEntry"
                           : "reusableOverIndex",
               builder.build(),
               startState({{10, kA}, {20, kB}, {30, kC}}),
               {}};
    s.cycles = {
        removeFirst ? Cycle{remove(30), version(2, "gen-1")} : Cycle{version(2, "gen-1")},
        {write(40, pattern(30, 31)), version(3, "gen-1")},
        {write(50, pattern(20, 32)), write(10, pattern(1500, 33))},
    };
    return s;
}

Scenario reusableOverIndexScenario()
{
    return reusableScenario(false);
}

Scenario reusableOverEntryScenario()
{
    return reusableScenario(true);
}

Scenario reusableOverRemovedEntryScenario()
{
    return reusableScenario(true, true);
}

// Counts the operations of an undisturbed run: where each cycle ends and
// where its first write starts.
struct Timeline
{
    std::vector<std::uint64_t> firstWrite; // 0 when the cycle writes nothing
    std::vector<std::uint64_t> end;
    std::uint64_t total = 0;
};

Timeline measure(const Scenario& scenario)
{
    MemoryPackFile file(scenario.initial);
    Timeline timeline;
    std::uint64_t firstWrite = 0;
    file.failWhen([&firstWrite](Op op, std::uint64_t n) {
        if (op == Op::Write && firstWrite == 0)
            firstWrite = n;
        return false;
    });
    for (const Cycle& cycle : scenario.cycles) {
        firstWrite = 0;
        EXPECT_TRUE(runCycle(file, cycle));
        timeline.firstWrite.push_back(firstWrite);
        timeline.end.push_back(file.operationCount());
    }
    timeline.total = file.operationCount();
    return timeline;
}

std::vector<State> states(const Scenario& scenario)
{
    std::vector<State> result = {scenario.start};
    for (const Cycle& cycle : scenario.cycles)
        result.push_back(apply(result.back(), cycle));
    return result;
}

// Every file of `state` holds the contents one of `allowed` gives it, and
// the version is one of theirs too.
bool mixesOnly(const State& state, const std::vector<const State*>& allowed, std::string& problem)
{
    for (const auto& [hash, bytes] : state.files) {
        bool known = false;
        for (const State* candidate : allowed) {
            const auto found = candidate->files.find(hash);
            known = known || (found != candidate->files.end() && found->second == bytes);
        }
        if (!known) {
            problem = "file " + std::to_string(hash) + " holds contents of no state";
            return false;
        }
    }
    bool versionKnown = false;
    for (const State* candidate : allowed)
        versionKnown = versionKnown || (candidate->version == state.version &&
                                        candidate->generation == state.generation);
    if (!versionKnown)
        problem = "version of no state";
    return versionKnown;
}

// Cycle `k` (0-based) was in progress: states[k] is the old, states[k + 1]
// the new state.
void checkImage(const Scenario& scenario, const std::vector<State>& all, std::size_t k,
                bool beforeFirstWrite, const Bytes& image, const std::string& where)
{
    SCOPED_TRACE(where);
    const State& before = all[k];
    const State& after = all[k + 1];
    State seen;
    bool beingUpdated = false;
    std::string problem;
    ASSERT_TRUE(readState(image, seen, beingUpdated, problem)) << problem;
    // Nothing of cycle k has been written: what the previous cycle's slot
    // flush made durable is exactly what is there.
    if (beforeFirstWrite) {
        EXPECT_FALSE(beingUpdated);
        EXPECT_TRUE(seen == before);
    }
    if (!beingUpdated) {
        EXPECT_TRUE(seen == before || seen == after) << "a clean pack is the old or new state";
    }

    Bytes recovered;
    ASSERT_TRUE(recover(image, recovered, problem)) << problem;
    State kept;
    ASSERT_TRUE(readState(recovered, kept, beingUpdated, problem)) << problem;
    EXPECT_FALSE(beingUpdated);
    EXPECT_TRUE(mixesOnly(kept, {&before, &after}, problem)) << problem;

    // Doing the interrupted operation and the rest again reaches the end state.
    MemoryPackFile again(image);
    for (std::size_t i = k; i < scenario.cycles.size(); ++i)
        ASSERT_TRUE(runCycle(again, scenario.cycles[i])) << "redoing cycle " << i;
    State final;
    ASSERT_TRUE(readState(again.contents(), final, beingUpdated, problem)) << problem;
    EXPECT_TRUE(final == all.back()) << "redoing converges to the end state";
}

// Damages the index of the newest valid slot, so that the reader falls back
// to the older one.
bool damageNewestIndex(Bytes& image)
{
    int newest = -1;
    std::uint64_t best = 0;
    for (int slot = 0; slot < 2; ++slot) {
        const std::size_t at = slot == 0 ? 512 : 1024;
        const std::uint64_t sequence = getLe(image, at, 8);
        const bool valid =
            sequence != 0 && testFnv(image.data() + at, 80) == getLe(image, at + 80, 8);
        if (valid && sequence > best) {
            best = sequence;
            newest = slot;
        }
    }
    if (newest < 0)
        return false;
    const std::size_t at = newest == 0 ? 512 : 1024;
    const std::uint64_t offset = getLe(image, at + 8, 8);
    if (getLe(image, at + 32, 4) == 0 || offset >= image.size())
        return false;
    image[offset + 9] ^= 0x40;
    return true;
}

// With the newest slot damaged on top of a crash, older states may come back,
// but whatever the pack then holds must match its digests.
void checkDamagedImage(const std::vector<State>& all, std::size_t k, Bytes image,
                       const std::string& where, int& fellBack)
{
    SCOPED_TRACE(where + ", newest index damaged");
    if (!damageNewestIndex(image))
        return;
    {
        MemoryPackFile file(image);
        CookedPackHeader header;
        const char* reason = nullptr;
        // The older index may itself have been overwritten by the commit the
        // crash cut short: then nothing is left to fall back to.
        if (!readPackHeader(file, header, reason))
            return;
        EXPECT_TRUE(header.beingUpdated);
    }
    ++fellBack;
    Bytes recovered;
    std::string problem;
    ASSERT_TRUE(recover(image, recovered, problem)) << problem;
    State kept;
    bool beingUpdated = false;
    ASSERT_TRUE(readState(recovered, kept, beingUpdated, problem)) << problem;
    std::vector<const State*> allowed;
    for (std::size_t i = 0; i <= k + 1; ++i)
        allowed.push_back(&all[i]);
    EXPECT_TRUE(mixesOnly(kept, allowed, problem)) << problem;
}

std::size_t cycleAt(const Timeline& timeline, std::uint64_t n)
{
    std::size_t k = 0;
    while (timeline.end[k] < n)
        ++k;
    return k;
}

class PackCrash : public ::testing::TestWithParam<Scenario (*)()>
{};

TEST_P(PackCrash, EveryCrashPointLeavesARecoverablePack)
{
    const Scenario scenario = GetParam()();
    const std::vector<State> all = states(scenario);
    const Timeline timeline = measure(scenario);
    ASSERT_GE(scenario.cycles.size(), 3u);
    int fellBack = 0;
    for (std::uint64_t n = 1; n <= timeline.total; ++n) {
        MemoryPackFile file(scenario.initial);
        file.crashAtOperation(n);
        for (const Cycle& cycle : scenario.cycles) {
            if (!runCycle(file, cycle))
                break;
        }
        ASSERT_TRUE(file.crashed());
        const std::size_t k = cycleAt(timeline, n);
        const bool beforeFirstWrite = timeline.firstWrite[k] == 0 || n < timeline.firstWrite[k];
        const auto images = crashImages(file, std::uint32_t(n), 12);
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string where = std::string(scenario.name) + ": crash at operation " +
                                      std::to_string(n) + " in cycle " + std::to_string(k) +
                                      ", image " + std::to_string(i);
            checkImage(scenario, all, k, beforeFirstWrite, images[i], where);
            checkDamagedImage(all, k, images[i], where, fellBack);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(fellBack, 0) << "no image exercised the fallback";
}

TEST_P(PackCrash, EveryFailingOperationIsRepairedByRedoingTheWork)
{
    const Scenario scenario = GetParam()();
    const std::vector<State> all = states(scenario);
    const Timeline timeline = measure(scenario);
    for (std::uint64_t n = 1; n <= timeline.total; ++n) {
        SCOPED_TRACE(std::string(scenario.name) + ": operation " + std::to_string(n) + " fails");
        MemoryPackFile file(scenario.initial);
        file.failOperation(n);
        std::size_t k = 0;
        while (k < scenario.cycles.size() && runCycle(file, scenario.cycles[k]))
            ++k;
        if (k == scenario.cycles.size())
            continue; // the failure hit a read whose result did not matter
        Bytes recovered;
        std::string problem;
        ASSERT_TRUE(recover(file.contents(), recovered, problem)) << problem;
        State kept;
        bool beingUpdated = false;
        ASSERT_TRUE(readState(recovered, kept, beingUpdated, problem)) << problem;
        EXPECT_TRUE(mixesOnly(kept, {&all[k], &all[k + 1]}, problem)) << problem;
        for (std::size_t i = k; i < scenario.cycles.size(); ++i)
            ASSERT_TRUE(runCycle(file, scenario.cycles[i]));
        State final;
        ASSERT_TRUE(readState(file.contents(), final, beingUpdated, problem)) << problem;
        EXPECT_TRUE(final == all.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PackCrash,
                         ::testing::Values(&plainScenario, &sharedScenario,
                                           &reusableOverIndexScenario, &reusableOverEntryScenario,
                                           &reusableOverRemovedEntryScenario),
                         [](const auto& info) { return std::string(info.param().name); });

} // namespace
