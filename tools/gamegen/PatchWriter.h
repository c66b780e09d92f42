#pragma once

#include "assets/Sha256Function.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vorn::gamegen {

// Writes a `.vpatch` file: a 12-byte header (format version 1, patch number,
// entry count), one 44-byte entry per file (hash, size, SHA-256) ascending by
// hash, then the files' contents back to back in entry order. Contents are
// streamed to the file as they are added, so only one file is held at a time;
// the entry table is written last, once every digest is known.
class PatchWriter
{
public:
    explicit PatchWriter(assets::Sha256Function sha256) : sha256_(std::move(sha256)) {}

    // Starts a patch of `count` files; an existing file at `path` is replaced.
    bool open(const std::filesystem::path& path, std::uint32_t number, std::uint32_t count,
              std::string& error);
    // Files must come in strictly ascending order of their hash, which is
    // never 0, and no more than announced.
    bool addFile(std::uint64_t hash, const std::uint8_t* data, std::uint32_t size,
                 std::string& error);
    // Writes the entry table once all announced files are in, and closes.
    bool finish(std::string& error);

private:
    bool fail(const std::string& message, std::string& error);

    assets::Sha256Function sha256_;
    std::ofstream out_;
    std::filesystem::path path_;
    std::vector<std::uint8_t> table_;
    std::uint32_t count_ = 0;
    std::uint32_t added_ = 0;
    std::uint64_t lastHash_ = 0;
};

} // namespace vorn::gamegen
