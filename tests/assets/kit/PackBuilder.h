#pragma once

#include "tests/assets/kit/MemoryPackFile.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::assets::testkit {

// An index record as the builder lays it down; any values, so that tests can
// write records the reader must refuse.
struct PackRecord
{
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::array<std::uint8_t, 32> sha256{};
};

// One commit slot as the builder writes it. `commit` fills it from an index
// block; tests then bend single fields to build each corruption.
struct PackSlotSpec
{
    std::uint64_t sequence = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexCapacity = 0;
    std::uint64_t dataEnd = 0;
    std::uint32_t entryCount = 0;
    std::uint64_t indexHash = 0;
    std::uint32_t version = 0;
    std::string generation;
    bool breakSlotHash = false;
};

// Builds pack files byte by byte with its own encoder (not the library's), so
// that the reader is checked against the format rather than against itself.
class PackBuilder
{
public:
    PackBuilder();

    PackBuilder& formatVersion(std::uint32_t version);
    // Appends contents with `headroom` spare bytes; the record points at them.
    PackRecord addContents(std::uint64_t hash, const Bytes& data, std::uint32_t headroom = 0);
    // Appends raw bytes to the data region and returns their offset.
    std::uint64_t addBytes(const Bytes& bytes);
    // Appends an index block of the records (as given, in that order) with
    // `spare` bytes of room, and points slot `slot` at it with the data end
    // after it. The returned spec may be bent before `build`.
    PackSlotSpec& commit(int slot, std::uint64_t sequence, const std::vector<PackRecord>& records,
                         std::uint64_t spare = 0);
    PackSlotSpec& slot(int slot) { return slots_[slot]; }
    // The update marker: a sequence and its check value (broken on request).
    PackBuilder& marker(std::uint64_t sequence, bool validCheck = true);
    // The file ends at the end of the data region unless set here.
    PackBuilder& fileSize(std::uint64_t size);

    std::uint64_t end() const { return data_.size(); }
    Bytes build() const;

private:
    Bytes data_;
    PackSlotSpec slots_[2];
    std::uint32_t formatVersion_ = 1;
    std::uint64_t markerSequence_ = 0;
    bool hasMarker_ = false;
    bool markerValid_ = true;
    std::uint64_t fileSize_ = 0;
    bool hasFileSize_ = false;
};

// A file of a test pack: its hash and contents.
struct TestFile
{
    std::uint64_t hash;
    Bytes data;
};

// A pack with one committed state in slot 0 (sequence 1), the files in the
// given order, each with `headroom` spare bytes.
Bytes simplePack(const std::vector<TestFile>& files, std::uint32_t headroom = 0,
                 std::uint32_t version = 1, const std::string& generation = "gen-1");

// The 56 bytes of an index record, as the builder writes it.
Bytes encodeRecord(const PackRecord& record);

// Test-side FNV-1a 64 and little-endian helpers, independent of the library.
std::uint64_t testFnv(const std::uint8_t* data, std::size_t length);
void putLe(Bytes& bytes, std::size_t offset, std::uint64_t value, int width);
std::uint64_t getLe(const Bytes& bytes, std::size_t offset, int width);

// Deterministic contents of a given length.
Bytes pattern(std::size_t length, std::uint8_t seed);

} // namespace vorn::assets::testkit
