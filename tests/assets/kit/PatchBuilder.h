#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn::assets::testkit {

// Builds `.vpatch` bytes for tests, byte by byte and independent of the
// reader. Files are laid out in the order they are added, so an unsorted or
// duplicate table is made by adding files that way. The switches below each
// plant one fault the reader or the applier must catch.
class PatchBuilder
{
public:
    using Bytes = std::vector<std::uint8_t>;

    struct File
    {
        std::uint64_t hash = 0;
        Bytes data;
    };

    PatchBuilder& number(std::uint32_t number);
    PatchBuilder& file(std::uint64_t hash, Bytes data);
    PatchBuilder& file(std::uint64_t hash, std::string_view text);

    PatchBuilder& formatVersion(std::uint32_t version);
    // Writes this entry count instead of the number of files.
    PatchBuilder& entryCount(std::uint32_t count);
    // Stores a digest with one bit flipped for the file at `index`.
    PatchBuilder& wrongDigest(std::size_t index);
    // Drops the last `count` bytes of the finished patch.
    PatchBuilder& cut(std::size_t count);
    // Appends `count` bytes after the last file.
    PatchBuilder& trailing(std::size_t count);

    Bytes build() const;
    const std::vector<File>& files() const { return files_; }
    std::uint32_t patchNumber() const { return number_; }

private:
    std::uint32_t version_ = 1;
    std::uint32_t number_ = 1;
    std::vector<File> files_;
    bool countSet_ = false;
    std::uint32_t count_ = 0;
    std::vector<std::size_t> wrongDigests_;
    std::size_t cut_ = 0;
    std::size_t trailing_ = 0;
};

} // namespace vorn::assets::testkit
