#include "tools/gamegen/PatchWriter.h"

#include "assets/LittleEndian.h"

namespace vorn::gamegen {

namespace {

constexpr std::uint32_t kPatchFormatVersion = 1;
constexpr std::size_t kPatchHeaderSize = 12;
constexpr std::size_t kPatchEntrySize = 44;

} // namespace

bool PatchWriter::open(const std::filesystem::path& path, std::uint32_t number, std::uint32_t count,
                       std::string& error)
{
    out_ = std::ofstream(path, std::ios::binary | std::ios::trunc);
    path_ = path;
    count_ = count;
    added_ = 0;
    lastHash_ = 0;
    table_.assign(kPatchHeaderSize + std::size_t(count) * kPatchEntrySize, 0);
    assets::storeLe32(table_.data(), kPatchFormatVersion);
    assets::storeLe32(table_.data() + 4, number);
    assets::storeLe32(table_.data() + 8, count);
    // The table's room now, its contents once the digests are known.
    out_.write(reinterpret_cast<const char*>(table_.data()), std::streamsize(table_.size()));
    return out_ ? true : fail("cannot write", error);
}

bool PatchWriter::addFile(std::uint64_t hash, const std::uint8_t* data, std::uint32_t size,
                          std::string& error)
{
    if (!out_.is_open())
        return fail("is not open", error);
    if (added_ == count_)
        return fail("holds more files than announced", error);
    if (hash <= lastHash_)
        return fail("needs files ascending by a hash that is not 0", error);
    std::uint8_t* entry = table_.data() + kPatchHeaderSize + std::size_t(added_) * kPatchEntrySize;
    assets::storeLe64(entry, hash);
    assets::storeLe32(entry + 8, size);
    sha256_(data, size, entry + 12);
    out_.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    lastHash_ = hash;
    ++added_;
    return out_ ? true : fail("cannot write", error);
}

bool PatchWriter::finish(std::string& error)
{
    if (!out_.is_open())
        return fail("is not open", error);
    if (added_ != count_)
        return fail("holds fewer files than announced", error);
    out_.seekp(0);
    out_.write(reinterpret_cast<const char*>(table_.data()), std::streamsize(table_.size()));
    out_.close();
    return out_ ? true : fail("cannot write", error);
}

bool PatchWriter::fail(const std::string& message, std::string& error)
{
    error = "patch " + path_.string() + ": " + message;
    out_.close();
    return false;
}

} // namespace vorn::gamegen
