#include "bench/BenchFiles.h"

#include "assets/CookedPackLayout.h"
#include "assets/CookedPackSlot.h"
#include "assets/Fnv1a64.h"
#include "assets/LittleEndian.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace vorn::bench {

namespace {

constexpr std::size_t kBlock = 4 << 20;

std::uint64_t splitMix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Fills `length` bytes (a multiple of 8 except at the end of a file) of the
// file's contents starting at `offset`, a multiple of 8.
void fillContents(const BenchFile& file, std::uint64_t offset, std::uint8_t* out,
                  std::size_t length)
{
    const std::uint64_t seed = splitMix(file.hash ^ (std::uint64_t(file.variant) << 56));
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint8_t word[8];
        assets::storeLe64(word, splitMix(seed + (offset + i) / 8));
        for (std::size_t j = 0; j < 8 && i + j < length; ++j)
            out[i + j] = word[j];
    }
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext newDigest()
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        std::abort();
    return context;
}

std::array<std::uint8_t, 32> finishDigest(DigestContext& context)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int written = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &written);
    return digest;
}

// Streams one file's contents into the patch and returns their digest.
std::array<std::uint8_t, 32> streamContents(std::ofstream& out, const BenchFile& file,
                                            std::vector<std::uint8_t>& block)
{
    DigestContext digest = newDigest();
    for (std::uint64_t done = 0; done < file.size;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(kBlock, file.size - done));
        fillContents(file, done, block.data(), piece);
        EVP_DigestUpdate(digest.get(), block.data(), piece);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(piece));
        done += piece;
    }
    return finishDigest(digest);
}

} // namespace

std::vector<BenchFile> benchFiles(std::uint64_t count, std::uint32_t size, std::uint8_t variant)
{
    std::vector<BenchFile> files;
    for (std::uint64_t i = 0; i < count; ++i)
        files.push_back({(i + 1) << 20 | (splitMix(i) & 0xFFFFF), size, variant});
    return files;
}

assets::Sha256Function openSslSha256()
{
    return [](const std::uint8_t* data, std::uint64_t length, std::uint8_t* out) {
        unsigned int written = 0;
        if (EVP_Digest(data, length, out, &written, EVP_sha256(), nullptr) != 1)
            std::abort();
    };
}

bool writeEmptyPack(const std::string& path)
{
    std::vector<std::uint8_t> block(assets::kPackHeaderSize, 0);
    assets::storeLe32(block.data(), assets::kPackFormatVersion);
    assets::CookedPackSlot slot;
    slot.sequence = 1;
    slot.indexOffset = assets::kPackHeaderSize;
    slot.dataEnd = assets::kPackHeaderSize;
    slot.indexHash = assets::fnv1a64(nullptr, 0);
    slot.generation[0] = 'b';
    slot.slotHash = slot.computeSlotHash();
    slot.encode(block.data() + assets::kPackSlotOffsets[0]);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    return bool(out);
}

bool writePatch(const std::string& path, std::uint32_t number, const std::vector<BenchFile>& files)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> table(12 + files.size() * 44, 0);
    assets::storeLe32(table.data(), 1);
    assets::storeLe32(table.data() + 4, number);
    assets::storeLe32(table.data() + 8, std::uint32_t(files.size()));
    out.write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size()));
    std::vector<std::uint8_t> block(kBlock);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::uint8_t* entry = table.data() + 12 + i * 44;
        assets::storeLe64(entry, files[i].hash);
        assets::storeLe32(entry + 8, files[i].size);
        const auto digest = streamContents(out, files[i], block);
        std::copy(digest.begin(), digest.end(), entry + 12);
    }
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size()));
    return bool(out);
}

bool markBeingUpdated(const std::string& path)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<std::uint8_t> block(assets::kPackHeaderSize);
    file.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
    std::uint64_t sequence = 0;
    for (const std::uint64_t position : assets::kPackSlotOffsets) {
        const auto slot = assets::CookedPackSlot::decode(block.data() + position);
        if (slot.isValid() && slot.sequence > sequence)
            sequence = slot.sequence;
    }
    std::uint8_t marker[assets::kPackMarkerSize];
    assets::storeLe64(marker, sequence);
    assets::storeLe64(marker + 8, assets::fnv1a64(marker, 8));
    file.seekp(std::streamoff(assets::kPackMarkerOffset));
    file.write(reinterpret_cast<const char*>(marker), sizeof(marker));
    return bool(file);
}

bool copyFile(const std::string& from, const std::string& to)
{
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      error);
}

void removeFile(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
}

std::uint64_t fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

void dropCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool dropSystemCache()
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return dropped;
}

bool readAndHash(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> block(kBlock);
    DigestContext digest = newDigest();
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        EVP_DigestUpdate(digest.get(), block.data(), std::size_t(got));
    }
    finishDigest(digest);
    ::close(fd);
    return ok;
}

} // namespace vorn::bench
