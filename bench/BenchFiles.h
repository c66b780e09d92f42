#pragma once

#include "assets/Sha256Function.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::bench {

// One file of a generated patch. Its contents follow from the hash and the
// variant, so two variants of the same file differ in every block.
struct BenchFile
{
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
    std::uint8_t variant = 0;
};

// `count` files of `size` bytes with distinct, nonzero, ascending hashes.
std::vector<BenchFile> benchFiles(std::uint64_t count, std::uint32_t size, std::uint8_t variant);

// SHA-256 from OpenSSL's libcrypto, for the benchmarks and their floors.
assets::Sha256Function openSslSha256();

// A pack with one committed, empty index: where a full install starts.
bool writeEmptyPack(const std::string& path);
// A `.vpatch` holding the files, streamed so that no file is held whole.
bool writePatch(const std::string& path, std::uint32_t number, const std::vector<BenchFile>& files);
// Sets the update marker to the sequence of the slot in use, as an update
// that broke off would have left it.
bool markBeingUpdated(const std::string& path);

bool copyFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
std::uint64_t fileSize(const std::string& path);
// Writes the file's pages back and drops them from the page cache, so that
// the next reader goes to the disk.
void dropCache(const std::string& path);
// Writes every dirty page back and drops the whole page cache through
// /proc/sys/vm/drop_caches. False where that is not permitted (it needs root).
bool dropSystemCache();
// Reads the whole file front to back in 4 MiB blocks and hashes it: the least
// any verifying reader of these bytes has to do. False when it cannot read.
bool readAndHash(const std::string& path);

} // namespace vorn::bench
