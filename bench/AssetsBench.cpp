// Throughput, commit time and peak memory of the pack and patch code on real
// files, each beside a peer tool and the read-and-hash floor. See README.md.
#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "assets/PatchApplier.h"
#include "bench/BenchFiles.h"
#include "bench/ChildRun.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

using namespace vorn;
using namespace vorn::bench;

namespace {

struct Options
{
    std::string dir;
    std::uint64_t files = 256;
    std::uint32_t fileMiB = 4;
    std::uint32_t bigFileMiB = 256;
    std::vector<std::uint64_t> entries = {10000, 100000, 1000000};
    std::uint32_t rounds = 3;
    bool cold = true;
    // Whether this process may drop the whole page cache (root only).
    bool systemCache = false;
};

constexpr double kMB = 1e6;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool runTool(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times a peer tool or floor in this process; -1 when it failed.
template<typename Work>
double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    return work() ? secondsSince(start) : -1;
}

bool applyFile(const std::string& packPath, const std::string& patchPath, std::string& text)
{
    assets::CookedPackDiskFile pack;
    assets::CookedPackDiskFile patch;
    if (!pack.open(packPath.c_str(), 1) || !patch.open(patchPath.c_str(), 0)) {
        text = "cannot open the files";
        return false;
    }
    assets::PatchApplyStats stats;
    const char* reason = nullptr;
    const bool ok = assets::applyPatch(pack, patch, openSslSha256(), stats, reason);
    text = ok ? std::to_string(stats.written) + " written, " + std::to_string(stats.unchanged) +
                    " unchanged"
              : reason;
    return ok;
}

bool recoverFile(const std::string& packPath, std::string& text)
{
    assets::CookedPackDiskFile pack;
    assets::CookedPackHeader header;
    const char* reason = "cannot open the pack";
    if (!pack.open(packPath.c_str(), 1) || !assets::readPackHeader(pack, header, reason)) {
        text = reason;
        return false;
    }
    assets::CookedPackEditor editor(pack, header);
    std::uint64_t removed = 0;
    const bool ok = assets::verifyAfterInterruptedUpdate(pack, header, editor, openSslSha256(),
                                                         removed, reason);
    text = ok ? std::to_string(header.entries.size()) + " entries, " + std::to_string(removed) +
                    " removed"
              : reason;
    return ok;
}

void heading(const std::string& title, const char* columns = nullptr)
{
    std::printf("\n%s\n", title.c_str());
    if (columns != nullptr)
        std::printf("  %s\n", columns);
}

void printRate(const char* name, double seconds, double bytes, double peer, double floor,
               const std::string& note)
{
    if (seconds < 0) {
        std::printf("  %-22s failed: %s\n", name, note.c_str());
        return;
    }
    const double rate = bytes / seconds / kMB;
    const double peerRate = peer > 0 ? bytes / peer / kMB : 0;
    const double floorRate = floor > 0 ? bytes / floor / kMB : 0;
    std::printf("  %-22s %9.3f %10.1f %10.2f %10.2f   %s\n", name, seconds, rate,
                peerRate > 0 ? rate / peerRate : 0, floorRate > 0 ? rate / floorRate : 0,
                note.c_str());
}

std::string path(const Options& options, const char* name)
{
    return (std::filesystem::path(options.dir) / name).string();
}

void prepare(const Options& options, const std::vector<std::string>& paths)
{
    // Writes still pending from setting up must not compete with the case.
    ::sync();
    if (!options.cold)
        return;
    if (options.systemCache)
        dropSystemCache();
    for (const std::string& p : paths)
        dropCache(p);
}

std::string rss(const ChildRun& run)
{
    char text[64];
    std::snprintf(text, sizeof(text), "peak RSS %.0f MiB", run.peakRssMiB);
    return text;
}

// One contender of the apply table: what it needs on disk before it runs,
// the files whose cache is dropped then, and the measured work.
struct Contender
{
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> files;
    std::function<ChildRun()> measure;
    std::vector<double> seconds;
    std::string text;
};

ChildRun timedHere(const std::function<bool()>& work)
{
    ChildRun run;
    run.seconds = timed(work);
    run.ok = run.seconds >= 0;
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round runs every contender once, the order rotated by one each round,
// so that no contender always follows the one that read the same file.
void runRounds(const Options& options, std::vector<Contender>& contenders)
{
    for (std::uint32_t round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            Contender& c = contenders[(i + round) % contenders.size()];
            if (c.setup)
                c.setup();
            prepare(options, c.files);
            const ChildRun run = c.measure();
            c.seconds.push_back(run.ok ? run.seconds : -1);
            c.text =
                run.text.empty() || run.peakRssMiB == 0 ? run.text : run.text + ", " + rss(run);
        }
    }
}

// The median of the rounds, or -1 when any round failed.
double settled(const Contender& c)
{
    const bool failed =
        std::any_of(c.seconds.begin(), c.seconds.end(), [](double seconds) { return seconds < 0; });
    return failed ? -1 : median(c.seconds);
}

void benchApply(const Options& options)
{
    const std::uint32_t size = options.fileMiB << 20;
    const double bytes = double(options.files) * size;
    const std::string a = path(options, "a.vpatch"), b = path(options, "b.vpatch");
    const std::string empty = path(options, "empty.pak"), base = path(options, "base.pak");
    const std::string work = path(options, "work.pak"), copy = path(options, "copy.vpatch");
    if (!writePatch(a, 1, benchFiles(options.files, size, 0)) ||
        !writePatch(b, 2, benchFiles(options.files, size, 1)) || !writeEmptyPack(empty)) {
        std::printf("cannot write the patches into %s\n", options.dir.c_str());
        std::exit(1);
    }
    // The pack that already holds patch a, for the in-place and unchanged cases.
    std::string text;
    if (!copyFile(empty, base) || !applyFile(base, a, text)) {
        std::printf("cannot build the base pack: %s\n", text.c_str());
        std::exit(1);
    }

    // One read of each patch from the disk first: on a virtual machine the
    // host's cache sits below the guest's, and every contender should meet it
    // alike. Without the drop, the patches just written would be read from
    // the guest's cache and the host's would stay cold for the first reader.
    prepare(options, {a, b});
    readAndHash(a);
    readAndHash(b);

    const auto apply = [&](const std::string& pack, const std::string& patch) {
        return
            [=] { return runInChild([&](std::string& t) { return applyFile(pack, patch, t); }); };
    };
    std::vector<Contender> contenders = {
        {"all appended", [&] { copyFile(empty, work); }, {a, work}, apply(work, a), {}, {}},
        {"all in place", [&] { copyFile(base, work); }, {b, work}, apply(work, b), {}, {}},
        // The applier skips unchanged files unread; the launcher has checked
        // the downloaded patch's digest first, so that is what such a patch
        // costs.
        {"all unchanged",
         [&] { copyFile(base, work); },
         {a, work},
         [&] {
             return runInChild(
                 [&](std::string& t) { return readAndHash(a) && applyFile(work, a, t); });
         },
         {},
         {}},
        {"cp + sync (peer)",
         [&] { removeFile(copy); },
         {a},
         [&] {
             return timedHere([&] {
                 return runTool({"cp", "--reflink=never", a, copy}) && runTool({"sync", copy});
             });
         },
         {},
         {}},
        {"read + SHA-256 (floor)",
         nullptr,
         {a},
         [&] { return timedHere([&] { return readAndHash(a); }); },
         {},
         {}},
    };
    runRounds(options, contenders);

    heading("applyPatch of " + std::to_string(options.files) + " files of " +
                std::to_string(options.fileMiB) + " MiB (" +
                std::to_string(std::uint64_t(bytes / kMB)) + " MB of contents), median of " +
                std::to_string(options.rounds) + " rounds",
            "case                     seconds       MB/s  x cp+sync    x floor");
    const double cp = settled(contenders[3]);
    const double floor = settled(contenders[4]);
    for (const Contender& c : contenders)
        printRate(c.name, settled(c), bytes, cp, floor, c.text);
    removeFile(copy);
    removeFile(work);
    removeFile(a);
    removeFile(b);
}

void benchRecovery(const Options& options)
{
    const std::string base = path(options, "base.pak");
    const double bytes = double(fileSize(base));
    if (!markBeingUpdated(base)) {
        std::printf("cannot mark %s\n", base.c_str());
        return;
    }
    prepare(options, {base});
    const double floor = timed([&] { return readAndHash(base); });
    prepare(options, {base});
    const double peer = timed([&] {
        return runTool({"sh", "-c", "sha256sum \"$0\" >/dev/null", base});
    });

    heading("recovery pass over a pack of " + std::to_string(std::uint64_t(bytes / kMB)) + " MB",
            "case                     seconds       MB/s x sha256sum    x floor");
    prepare(options, {base});
    const ChildRun run = runInChild([&](std::string& text) { return recoverFile(base, text); });
    printRate("verify after update", run.ok ? run.seconds : -1, bytes, peer, floor, run.text);
    printRate("sha256sum (peer)", peer, bytes, peer, floor, "");
    printRate("read + SHA-256 (floor)", floor, bytes, peer, floor, "");
    removeFile(base);
}

std::array<std::uint8_t, 32> digestOf(const std::uint8_t* data, std::size_t length)
{
    std::array<std::uint8_t, 32> digest{};
    openSslSha256()(data, length, digest.data());
    return digest;
}

// Builds a pack of `count` small files, then times three commits of one
// more file each; the text carries the figures.
bool commitRounds(const std::string& packPath, std::uint64_t count, std::string& text)
{
    assets::CookedPackDiskFile pack;
    assets::CookedPackHeader header;
    const char* reason = "cannot open the pack";
    if (!writeEmptyPack(packPath) || !pack.open(packPath.c_str(), 1) ||
        !assets::readPackHeader(pack, header, reason)) {
        text = reason;
        return false;
    }
    std::uint8_t data[16] = {};
    const std::vector<BenchFile> files = benchFiles(count + 3, 16, 0);
    {
        assets::CookedPackEditor editor(pack, header);
        int mode = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::memcpy(data, &files[i].hash, 8);
            if (!editor.writeFile(files[i].hash, data, 16, digestOf(data, 16), mode, reason) ||
                (i + 1 == count && !editor.commit(header, reason))) {
                text = reason;
                return false;
            }
        }
    }
    std::vector<double> loads, commits;
    for (std::uint64_t round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!assets::readPackHeader(pack, header, reason)) {
            text = reason;
            return false;
        }
        assets::CookedPackEditor editor(pack, header);
        loads.push_back(secondsSince(start));
        const BenchFile& extra = files[count + round];
        std::memcpy(data, &extra.hash, 8);
        int mode = 0;
        const auto commitStart = std::chrono::steady_clock::now();
        if (!editor.writeFile(extra.hash, data, 16, digestOf(data, 16), mode, reason) ||
            !editor.commit(header, reason)) {
            text = reason;
            return false;
        }
        commits.push_back(secondsSince(commitStart));
    }
    std::sort(loads.begin(), loads.end());
    std::sort(commits.begin(), commits.end());
    char line[160];
    std::snprintf(line, sizeof(line), "%10.2f %10.2f %10.2f", commits[1] * 1e3,
                  commits.back() * 1e3, loads[1] * 1e3);
    text = line;
    return true;
}

void benchCommit(const Options& options)
{
    heading("commit of one more file (median and slowest of 3), and loading the index",
            "   entries  commit ms    max ms    load ms   index MB  peak RSS MiB");
    const std::string packPath = path(options, "commit.pak");
    for (const std::uint64_t count : options.entries) {
        const ChildRun run =
            runInChild([&](std::string& text) { return commitRounds(packPath, count, text); });
        if (!run.ok)
            std::printf("  %10llu failed: %s\n", static_cast<unsigned long long>(count),
                        run.text.c_str());
        else
            std::printf("  %10llu %s %10.1f %13.0f\n", static_cast<unsigned long long>(count),
                        run.text.c_str(), double(count) * 56 / kMB, run.peakRssMiB);
        removeFile(packPath);
    }
}

void benchMemory(const Options& options)
{
    const std::uint32_t size = options.bigFileMiB << 20;
    const std::string patchPath = path(options, "big.vpatch");
    const std::string packPath = path(options, "big.pak");
    if (!writePatch(patchPath, 1, benchFiles(4, size, 2)) || !writeEmptyPack(packPath)) {
        std::printf("cannot write the large patch\n");
        return;
    }
    heading("peak memory: applyPatch of 4 files of " + std::to_string(options.bigFileMiB) + " MiB");
    const ChildRun idle = runInChild([](std::string&) { return true; });
    prepare(options, {patchPath, packPath});
    const ChildRun run =
        runInChild([&](std::string& text) { return applyFile(packPath, patchPath, text); });
    std::printf("  idle child: peak RSS %.0f MiB\n", idle.peakRssMiB);
    std::printf("  applyPatch: peak RSS %.0f MiB, %.0f MiB above the idle child (one file is "
                "%u MiB); %s, %.1f MB/s\n",
                run.peakRssMiB, run.peakRssMiB - idle.peakRssMiB, options.bigFileMiB,
                run.text.c_str(), run.ok ? 4.0 * size / run.seconds / kMB : 0.0);
    removeFile(patchPath);
    removeFile(packPath);
}

// "10000,100000" as a list of counts.
std::vector<std::uint64_t> parseCounts(const char* text)
{
    std::vector<std::uint64_t> counts;
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        const std::uint64_t value = std::strtoull(p, &end, 10);
        if (end == p)
            break;
        counts.push_back(value);
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--dir" && hasValue)
            options.dir = argv[++i];
        else if (arg == "--files" && hasValue)
            options.files = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--file-mib" && hasValue)
            options.fileMiB = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--big-file-mib" && hasValue)
            options.bigFileMiB = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--entries" && hasValue)
            options.entries = parseCounts(argv[++i]);
        else if (arg == "--rounds" && hasValue)
            options.rounds = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--warm")
            options.cold = false;
        else
            return false;
    }
    return options.files > 0 && options.rounds > 0 && options.fileMiB > 0 &&
           options.fileMiB < 4096 && options.bigFileMiB > 0 && options.bigFileMiB < 4096;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    options.dir = (std::filesystem::temp_directory_path() / "vorn-bench").string();
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--dir folder] [--files n] [--file-mib n] [--big-file-mib n]\n"
                     "          [--entries n,n,...] [--rounds n] [--warm]\n",
                     argv[0]);
        return 2;
    }
    std::filesystem::create_directories(options.dir);
    options.systemCache = options.cold && dropSystemCache();
    std::printf("VORN pack and patch benchmarks in %s (%s page cache; SHA-256 from OpenSSL)\n",
                options.dir.c_str(), options.cold ? "cold" : "warm");
    if (options.cold && !options.systemCache)
        std::printf("The system's page cache cannot be dropped (/proc/sys/vm/drop_caches needs "
                    "root): only each file's own pages are dropped, which a cache below the "
                    "system's (a virtual machine's host) does not see.\n");
    std::printf("MB/s counts the patch's contents (or the pack's bytes); x columns are speed "
                "ratios, above 1 is faster than the peer or floor.\n");
    benchApply(options);
    benchRecovery(options);
    benchCommit(options);
    benchMemory(options);
    removeFile(path(options, "empty.pak"));
    return 0;
}
