// vorn-gamegen as the development server uses it: the real program writes a
// game into a temporary folder, and the launcher's own pack library reads it,
// checks every digest and applies the patch chain.
#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackReader.h"
#include "assets/Fnv1a64.h"
#include "assets/PatchApplier.h"
#include "assets/PatchReader.h"
#include "tests/assets/kit/TestSha256.h"
#include "tools/gamegen/PatchWriter.h"
#include "tools/gamegen/PathHash.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vorn::assets;
using Bytes = std::vector<std::uint8_t>;
using vorn::assets::testkit::sha256Of;
using vorn::assets::testkit::testSha256;

namespace fs = std::filesystem;

namespace {

using Digest = std::array<std::uint8_t, 32>;

struct Record
{
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
    Digest sha256{};
    std::string path;
};

// manifest.txt: every version of the pack and the special files.
struct Manifest
{
    std::string generation;
    std::uint32_t baseVersion = 0;
    std::uint32_t version = 0;
    std::map<std::uint32_t, std::string> patches;
    std::map<std::uint32_t, std::map<std::uint64_t, Record>> states;
    std::vector<Record> specials;
};

Digest digestFromHex(const std::string& text)
{
    Digest digest{};
    for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < text.size(); ++i)
        digest[i] = std::uint8_t(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return digest;
}

Record readRecord(std::istringstream& line)
{
    Record record;
    std::string hash;
    std::string sha256;
    line >> hash >> record.size >> sha256 >> record.path;
    record.hash = std::stoull(hash, nullptr, 16);
    record.sha256 = digestFromHex(sha256);
    return record;
}

Manifest readManifest(const fs::path& path)
{
    Manifest manifest;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::istringstream line(text);
        std::string kind;
        line >> kind;
        if (kind == "generation") {
            line >> manifest.generation;
        } else if (kind == "base-version") {
            line >> manifest.baseVersion;
        } else if (kind == "version") {
            line >> manifest.version;
        } else if (kind == "patch") {
            std::uint32_t version = 0;
            line >> version >> manifest.patches[version];
        } else if (kind == "entry") {
            std::uint32_t version = 0;
            line >> version;
            const Record record = readRecord(line);
            manifest.states[version][record.hash] = record;
        } else if (kind == "special") {
            manifest.specials.push_back(readRecord(line));
        }
    }
    return manifest;
}

Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? std::size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the generator with its output in `log`; the exit code, -1 when it did
// not end normally.
int runGenerator(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::string command = quoted(VORN_GAMEGEN);
    for (const std::string& argument : arguments)
        command += " " + quoted(argument);
    command += " > " + quoted(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string textOf(const fs::path& path)
{
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

fs::path makeTempFolder()
{
    const fs::path dir =
        fs::temp_directory_path() / ("vorn-gamegen-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

Digest generationOf(const std::string& text)
{
    Digest bytes{};
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

// The pack's entries against one state of the manifest, and every entry's
// stored bytes against its digest.
void expectPackHolds(CookedPackDiskFile& pack, const CookedPackHeader& header,
                     const std::map<std::uint64_t, Record>& state)
{
    ASSERT_EQ(state.size(), header.entries.size());
    auto expected = state.begin();
    for (const CookedPackEntry& entry : header.entries) {
        const Record& record = (expected++)->second;
        EXPECT_EQ(record.hash, entry.hash) << record.path;
        EXPECT_EQ(record.size, entry.size) << record.path;
        EXPECT_EQ(record.sha256, entry.sha256) << record.path;
        Bytes stored(entry.size);
        ASSERT_TRUE(pack.read(entry.offset, stored.data(), entry.size)) << record.path;
        EXPECT_EQ(entry.sha256, sha256Of(stored)) << record.path;
    }
}

class GeneratedGame : public ::testing::Test
{
protected:
    static constexpr std::uint32_t kBase = 4;
    static constexpr std::uint32_t kPatches = 3;

    static void SetUpTestSuite()
    {
        dir_ = makeTempFolder();
        game_ = dir_ / "game";
        const int code = runGenerator({"--out", game_.string(), "--seed", "7", "--files", "30",
                                       "--patches", std::to_string(kPatches), "--base-version",
                                       std::to_string(kBase), "--generation", "test-gen-1",
                                       "--max-file-kib", "96", "--special-files", "5"},
                                      dir_ / "run.log");
        ASSERT_EQ(0, code) << textOf(dir_ / "run.log");
        manifest_ = readManifest(game_ / "manifest.txt");
    }

    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static const std::map<std::uint64_t, Record>& state(std::uint32_t version)
    {
        return manifest_.states[version];
    }

    static inline fs::path dir_;
    static inline fs::path game_;
    static inline Manifest manifest_;
};

} // namespace

TEST_F(GeneratedGame, ManifestNamesTheChainAfterTheBaseVersion)
{
    EXPECT_EQ("test-gen-1", manifest_.generation);
    EXPECT_EQ(kBase, manifest_.baseVersion);
    EXPECT_EQ(kBase + kPatches, manifest_.version);
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(game_ / "patches"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"5.vpatch", "6.vpatch", "7.vpatch"}), files);
    for (std::uint32_t version = kBase + 1; version <= kBase + kPatches; ++version)
        EXPECT_EQ("patches/" + std::to_string(version) + ".vpatch", manifest_.patches[version]);
    for (std::uint32_t version = kBase; version <= kBase + kPatches; ++version)
        EXPECT_FALSE(state(version).empty()) << version;
}

TEST_F(GeneratedGame, PackReadsAtTheBaseVersionWithEveryEntryIntact)
{
    CookedPackDiskFile pack;
    ASSERT_TRUE(pack.open((game_ / "data.pak").c_str(), 0));
    CookedPackHeader header;
    const char* reason = nullptr;
    ASSERT_TRUE(readPackHeader(pack, header, reason)) << reason;
    EXPECT_EQ(kBase, header.version);
    EXPECT_EQ(generationOf("test-gen-1"), header.generation);
    EXPECT_FALSE(header.beingUpdated);
    std::uint64_t size = 0;
    ASSERT_TRUE(pack.size(size));
    EXPECT_EQ(header.dataEnd, size);
    expectPackHolds(pack, header, state(kBase));
}

TEST_F(GeneratedGame, EachPatchReadsWithItsVersionAndTrueDigests)
{
    for (std::uint32_t version = kBase + 1; version <= kBase + kPatches; ++version) {
        SCOPED_TRACE(version);
        CookedPackDiskFile file;
        ASSERT_TRUE(file.open((game_ / manifest_.patches[version]).c_str(), 0));
        PatchContents contents;
        const char* reason = nullptr;
        ASSERT_TRUE(readPatch(file, contents, reason)) << reason;
        EXPECT_EQ(version, contents.number);
        ASSERT_FALSE(contents.entries.empty());
        for (const PatchEntry& entry : contents.entries) {
            Bytes bytes(entry.size);
            ASSERT_TRUE(file.read(entry.dataOffset, bytes.data(), entry.size));
            EXPECT_EQ(entry.sha256, sha256Of(bytes));
        }
    }
}

// Patches only add and replace; each one here also carries a file exactly as
// the pack already holds it, which the applier must skip.
TEST_F(GeneratedGame, EachPatchReplacesAddsAndCarriesAnUnchangedFile)
{
    for (std::uint32_t version = kBase + 1; version <= kBase + kPatches; ++version) {
        SCOPED_TRACE(version);
        const auto& before = state(version - 1);
        CookedPackDiskFile file;
        ASSERT_TRUE(file.open((game_ / manifest_.patches[version]).c_str(), 0));
        PatchContents contents;
        const char* reason = nullptr;
        ASSERT_TRUE(readPatch(file, contents, reason)) << reason;
        int added = 0;
        int replaced = 0;
        int unchanged = 0;
        for (const PatchEntry& entry : contents.entries) {
            const auto old = before.find(entry.hash);
            if (old == before.end())
                ++added;
            else if (old->second.size == entry.size && old->second.sha256 == entry.sha256)
                ++unchanged;
            else
                ++replaced;
            EXPECT_EQ(state(version).at(entry.hash).sha256, entry.sha256);
        }
        EXPECT_GE(added, 1);
        EXPECT_GE(replaced, 1);
        EXPECT_GE(unchanged, 1);
        // Nothing of the pack goes missing: every earlier file is still there.
        for (const auto& [hash, record] : before)
            EXPECT_EQ(1u, state(version).count(hash)) << record.path;
    }
}

TEST_F(GeneratedGame, ChainAppliedInOrderReachesEveryVersion)
{
    const fs::path work = dir_ / "applied.pak";
    fs::copy_file(game_ / "data.pak", work, fs::copy_options::overwrite_existing);
    std::uint64_t written = 0;
    for (std::uint32_t version = kBase + 1; version <= kBase + kPatches; ++version) {
        SCOPED_TRACE(version);
        CookedPackDiskFile pack;
        CookedPackDiskFile patch;
        ASSERT_TRUE(pack.open(work.c_str(), 1));
        ASSERT_TRUE(patch.open((game_ / manifest_.patches[version]).c_str(), 0));
        PatchApplyStats stats;
        const char* reason = nullptr;
        ASSERT_TRUE(applyPatch(pack, patch, testSha256(), stats, reason)) << reason;
        EXPECT_EQ(version, stats.patchNumber);
        EXPECT_GE(stats.unchanged, 1u);
        EXPECT_EQ(0u, stats.removed);
        written += stats.written;

        CookedPackHeader header;
        ASSERT_TRUE(readPackHeader(pack, header, reason)) << reason;
        EXPECT_EQ(version, header.version);
        EXPECT_EQ(generationOf("test-gen-1"), header.generation);
        EXPECT_FALSE(header.beingUpdated);
        expectPackHolds(pack, header, state(version));
    }
    EXPECT_GE(written, 2u * kPatches);
}

TEST_F(GeneratedGame, SpecialFilesMatchTheirListingAndStandInEveryWayInThePack)
{
    const auto& final = state(kBase + kPatches);
    ASSERT_EQ(5u, manifest_.specials.size());
    int missing = 0;
    int otherSize = 0;
    int otherBytes = 0;
    int same = 0;
    for (const Record& special : manifest_.specials) {
        SCOPED_TRACE(special.path);
        std::string key = special.path;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        EXPECT_EQ(fnv1a64(key.data(), key.size()), special.hash);
        const Bytes bytes = readBytes(game_ / "special" / special.path);
        EXPECT_GT(bytes.size(), 0u);
        EXPECT_EQ(special.size, bytes.size());
        EXPECT_EQ(special.sha256, sha256Of(bytes));

        const auto stored = final.find(special.hash);
        if (stored == final.end())
            ++missing;
        else if (stored->second.size != special.size)
            ++otherSize;
        else if (stored->second.sha256 != special.sha256)
            ++otherBytes;
        else
            ++same;
    }
    EXPECT_GE(missing, 1);
    EXPECT_GE(otherSize, 1);
    EXPECT_GE(otherBytes, 1);
    EXPECT_GE(same, 1);
}

// The development server's hash (tools/make-dev-content.py): these values
// are what its path_hash gives.
TEST(GameGenPathHash, MatchesTheDevelopmentServer)
{
    using vorn::gamegen::pathHash;
    EXPECT_EQ(0xcbf29ce484222325ULL, pathHash(""));
    EXPECT_EQ(0xaf63dc4c8601ec8cULL, pathHash("a"));
    EXPECT_EQ(0xaf63dc4c8601ec8cULL, pathHash("A"));
    for (const char* path :
         {"Data/Config/Servers.txt", "data/config/servers.txt", "DATA\\CONFIG\\SERVERS.TXT"})
        EXPECT_EQ(0x0a70505ca8033e55ULL, pathHash(path)) << path;
    EXPECT_EQ(0x5579fb806947ee0dULL, pathHash("Data/Textures/Stone_0001.DDS"));
}

TEST(GameGenPatchWriter, WritesWhatThePatchReaderReads)
{
    const fs::path dir = makeTempFolder();
    vorn::gamegen::PatchWriter writer(testSha256());
    std::string error;
    const Bytes first = {1, 2, 3};
    const Bytes second(70000, 0x5a);
    ASSERT_TRUE(writer.open(dir / "9.vpatch", 9, 3, error)) << error;
    ASSERT_TRUE(writer.addFile(0x10, first.data(), 3, error)) << error;
    ASSERT_TRUE(writer.addFile(0x11, nullptr, 0, error)) << error;
    ASSERT_TRUE(writer.addFile(0x20, second.data(), 70000, error)) << error;
    ASSERT_TRUE(writer.finish(error)) << error;

    CookedPackDiskFile file;
    ASSERT_TRUE(file.open((dir / "9.vpatch").c_str(), 0));
    PatchContents contents;
    const char* reason = nullptr;
    ASSERT_TRUE(readPatch(file, contents, reason)) << reason;
    EXPECT_EQ(9u, contents.number);
    ASSERT_EQ(3u, contents.entries.size());
    EXPECT_EQ(sha256Of(first), contents.entries[0].sha256);
    EXPECT_EQ(0u, contents.entries[1].size);
    EXPECT_EQ(sha256Of(Bytes()), contents.entries[1].sha256);
    EXPECT_EQ(12u + 3 * 44 + 3, contents.entries[2].dataOffset);
    EXPECT_EQ(sha256Of(second), contents.entries[2].sha256);
    file.close();
    fs::remove_all(dir);
}

TEST(GameGenPatchWriter, RefusesFilesOutOfOrderAndCountsThatDoNotAddUp)
{
    const fs::path dir = makeTempFolder();
    const Bytes data = {7};
    std::string error;
    struct Case
    {
        const char* name;
        std::uint32_t count;
        std::vector<std::uint64_t> hashes; // the last one is refused, or finish is
    };
    const Case cases[] = {
        {"hash 0", 1, {0}},
        {"same hash twice", 2, {5, 5}},
        {"descending", 2, {6, 5}},
        {"more than announced", 1, {5, 6}},
        {"fewer than announced", 3, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::gamegen::PatchWriter writer(testSha256());
        ASSERT_TRUE(writer.open(dir / "1.vpatch", 1, c.count, error));
        bool ok = true;
        for (const std::uint64_t hash : c.hashes)
            ok = writer.addFile(hash, data.data(), 1, error);
        if (ok)
            ok = writer.finish(error);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
    }
    // An empty patch is the 12-byte header alone.
    vorn::gamegen::PatchWriter writer(testSha256());
    ASSERT_TRUE(writer.open(dir / "2.vpatch", 2, 0, error));
    ASSERT_TRUE(writer.finish(error)) << error;
    EXPECT_EQ(12u, fs::file_size(dir / "2.vpatch"));
    fs::remove_all(dir);
}

class GameGenRuns : public ::testing::Test
{
protected:
    void SetUp() override { dir_ = makeTempFolder(); }
    void TearDown() override { fs::remove_all(dir_); }

    int run(const std::string& out, std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), {"--out", (dir_ / out).string()});
        return runGenerator(arguments, dir_ / "run.log");
    }
    std::string log() const { return textOf(dir_ / "run.log"); }

    fs::path dir_;
};

TEST_F(GameGenRuns, SameOptionsGiveTheSameSmallGameAndAnotherSeedAnother)
{
    ASSERT_EQ(0, run("a")) << log();
    ASSERT_EQ(0, run("b")) << log();
    ASSERT_EQ(0, run("c", {"--seed", "2"})) << log();
    const Manifest a = readManifest(dir_ / "a" / "manifest.txt");
    const Manifest c = readManifest(dir_ / "c" / "manifest.txt");
    EXPECT_EQ(1u, a.baseVersion);
    EXPECT_EQ(4u, a.version);
    EXPECT_EQ(0u, a.generation.rfind("dev-", 0));
    EXPECT_NE(a.generation, c.generation);

    std::uint64_t total = 0;
    for (const char* file :
         {"data.pak", "manifest.txt", "patches/2.vpatch", "patches/3.vpatch", "patches/4.vpatch"}) {
        EXPECT_EQ(readBytes(dir_ / "a" / file), readBytes(dir_ / "b" / file)) << file;
        total += fs::file_size(dir_ / "a" / file);
    }
    EXPECT_NE(readBytes(dir_ / "a" / "data.pak"), readBytes(dir_ / "c" / "data.pak"));
    // A development game that downloads in seconds, even paced.
    EXPECT_LT(total, std::uint64_t(8) << 20);
    EXPECT_GT(total, std::uint64_t(1) << 20);
}

TEST_F(GameGenRuns, ARunReplacesWhatAnEarlierRunLeft)
{
    ASSERT_EQ(0, run("game", {"--patches", "4"})) << log();
    ASSERT_TRUE(fs::exists(dir_ / "game" / "patches" / "5.vpatch"));
    ASSERT_EQ(0, run("game", {"--patches", "2", "--special-files", "1"})) << log();
    EXPECT_FALSE(fs::exists(dir_ / "game" / "patches" / "4.vpatch"));
    EXPECT_FALSE(fs::exists(dir_ / "game" / "patches" / "5.vpatch"));
    EXPECT_EQ(3u, readManifest(dir_ / "game" / "manifest.txt").version);
    int specialFiles = 0;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(dir_ / "game" / "special"))
        specialFiles += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(1, specialFiles);
}

TEST_F(GameGenRuns, LeavesAFolderItDidNotMakeAlone)
{
    fs::create_directories(dir_ / "mine");
    std::ofstream(dir_ / "mine" / "keep.txt") << "mine\n";
    EXPECT_EQ(1, run("mine")) << log();
    EXPECT_NE(std::string::npos, log().find("not made by vorn-gamegen"));
    EXPECT_EQ("mine\n", textOf(dir_ / "mine" / "keep.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "mine" / "data.pak"));
}

TEST_F(GameGenRuns, TheLastPatchMayReachTheLargestVersionTheLauncherReads)
{
    ASSERT_EQ(0, run("top", {"--files", "2", "--base-version", "2147483646", "--patches", "1"}))
        << log();
    CookedPackDiskFile patch;
    ASSERT_TRUE(patch.open((dir_ / "top" / "patches" / "2147483647.vpatch").c_str(), 0));
    PatchContents contents;
    const char* reason = nullptr;
    ASSERT_TRUE(readPatch(patch, contents, reason)) << reason;
    EXPECT_EQ(2147483647u, contents.number);
}

TEST_F(GameGenRuns, RefusesBadOptionsBeforeWritingAnything)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--files", "-1"},
        {"--files", "12x"},
        {"--patches", "10001"},
        {"--max-file-kib", "0"},
        {"--max-file-kib", "4194304"},
        {"--base-version", "2147483647", "--patches", "1"},
        {"--generation", std::string(33, 'g')},
        {"--generation", "two words"},
        {"--generation", "g\xc3\xa9n"},
        {"--generation", ""},
        {"--colour", "red"},
        {"--seed"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        EXPECT_EQ(2, run("bad", arguments)) << log();
        EXPECT_FALSE(fs::exists(dir_ / "bad"));
    }
    EXPECT_EQ(2, runGenerator({"--files", "3"}, dir_ / "run.log"));
    EXPECT_NE(std::string::npos, log().find("--out is required"));
}
