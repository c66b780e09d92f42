#include "tests/assets/kit/PackBuilder.h"

#include "tests/assets/kit/TestSha256.h"

#include <algorithm>

namespace vorn::assets::testkit {

namespace {

constexpr std::size_t kHeaderBlock = 4096;
constexpr std::size_t kSlotPositions[2] = {512, 1024};
constexpr std::size_t kMarker = 1536;

Bytes encodeRecords(const std::vector<PackRecord>& records)
{
    Bytes bytes;
    for (const PackRecord& record : records) {
        const Bytes one = encodeRecord(record);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

void encodeSlot(Bytes& file, std::size_t at, const PackSlotSpec& slot)
{
    putLe(file, at, slot.sequence, 8);
    putLe(file, at + 8, slot.indexOffset, 8);
    putLe(file, at + 16, slot.indexCapacity, 8);
    putLe(file, at + 24, slot.dataEnd, 8);
    putLe(file, at + 32, slot.entryCount, 4);
    putLe(file, at + 36, slot.indexHash, 8);
    putLe(file, at + 44, slot.version, 4);
    std::fill_n(file.begin() + at + 48, 32, 0);
    std::copy_n(slot.generation.begin(), std::min<std::size_t>(32, slot.generation.size()),
                file.begin() + at + 48);
    std::uint64_t check = testFnv(file.data() + at, 80);
    if (slot.breakSlotHash)
        check ^= 1;
    putLe(file, at + 80, check, 8);
}

} // namespace

Bytes encodeRecord(const PackRecord& record)
{
    Bytes bytes(56, 0);
    putLe(bytes, 0, record.hash, 8);
    putLe(bytes, 8, record.offset, 8);
    putLe(bytes, 16, record.size, 4);
    putLe(bytes, 20, record.capacity, 4);
    std::copy(record.sha256.begin(), record.sha256.end(), bytes.begin() + 24);
    return bytes;
}

std::uint64_t testFnv(const std::uint8_t* data, std::size_t length)
{
    std::uint64_t value = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < length; ++i)
        value = (value ^ data[i]) * 0x100000001b3ULL;
    return value;
}

void putLe(Bytes& bytes, std::size_t offset, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = std::uint8_t(value >> (8 * i));
}

std::uint64_t getLe(const Bytes& bytes, std::size_t offset, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[offset + i];
    return value;
}

Bytes pattern(std::size_t length, std::uint8_t seed)
{
    Bytes bytes(length);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    return bytes;
}

PackBuilder::PackBuilder() : data_(kHeaderBlock, 0) {}

PackBuilder& PackBuilder::formatVersion(std::uint32_t version)
{
    formatVersion_ = version;
    return *this;
}

std::uint64_t PackBuilder::addBytes(const Bytes& bytes)
{
    const std::uint64_t offset = data_.size();
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return offset;
}

PackRecord PackBuilder::addContents(std::uint64_t hash, const Bytes& data, std::uint32_t headroom)
{
    PackRecord record;
    record.hash = hash;
    record.offset = addBytes(data);
    record.size = std::uint32_t(data.size());
    record.capacity = std::uint32_t(data.size()) + headroom;
    record.sha256 = sha256Of(data);
    data_.resize(data_.size() + headroom, 0xEE);
    return record;
}

PackSlotSpec& PackBuilder::commit(int slot, std::uint64_t sequence,
                                  const std::vector<PackRecord>& records, std::uint64_t spare)
{
    const Bytes index = encodeRecords(records);
    PackSlotSpec& spec = slots_[slot];
    spec.sequence = sequence;
    spec.indexOffset = addBytes(index);
    data_.resize(data_.size() + spare, 0);
    spec.indexCapacity = index.size() + spare;
    spec.dataEnd = data_.size();
    spec.entryCount = std::uint32_t(records.size());
    spec.indexHash = testFnv(index.data(), index.size());
    spec.version = 1;
    spec.generation = "gen-1";
    return spec;
}

PackBuilder& PackBuilder::marker(std::uint64_t sequence, bool validCheck)
{
    hasMarker_ = true;
    markerSequence_ = sequence;
    markerValid_ = validCheck;
    return *this;
}

PackBuilder& PackBuilder::fileSize(std::uint64_t size)
{
    hasFileSize_ = true;
    fileSize_ = size;
    return *this;
}

Bytes PackBuilder::build() const
{
    Bytes file = data_;
    putLe(file, 0, formatVersion_, 4);
    for (int i = 0; i < 2; ++i) {
        if (slots_[i].sequence != 0 || slots_[i].indexOffset != 0)
            encodeSlot(file, kSlotPositions[i], slots_[i]);
    }
    if (hasMarker_) {
        putLe(file, kMarker, markerSequence_, 8);
        std::uint64_t check = testFnv(file.data() + kMarker, 8);
        putLe(file, kMarker + 8, markerValid_ ? check : check + 1, 8);
    }
    if (hasFileSize_)
        file.resize(fileSize_, 0);
    return file;
}

Bytes simplePack(const std::vector<TestFile>& files, std::uint32_t headroom, std::uint32_t version,
                 const std::string& generation)
{
    PackBuilder builder;
    std::vector<PackRecord> records;
    for (const TestFile& file : files)
        records.push_back(builder.addContents(file.hash, file.data, headroom));
    std::sort(records.begin(), records.end(),
              [](const PackRecord& a, const PackRecord& b) { return a.hash < b.hash; });
    PackSlotSpec& slot = builder.commit(0, 1, records);
    slot.version = version;
    slot.generation = generation;
    return builder.build();
}

} // namespace vorn::assets::testkit
