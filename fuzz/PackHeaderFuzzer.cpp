#include "assets/CookedPackHeader.h"
#include "assets/CookedPackLayout.h"
#include "assets/CookedPackReader.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/Repair.h"
#include "tests/assets/kit/MemoryPackFile.h"

#include <cstddef>
#include <cstdint>

using namespace vorn::assets;
using vorn::assets::fuzz::require;

namespace {

bool regionInside(std::uint64_t offset, std::uint64_t length, std::uint64_t dataEnd)
{
    return offset >= kPackHeaderSize && offset <= dataEnd && length <= dataEnd - offset;
}

void checkHeader(const CookedPackHeader& header, std::uint64_t fileSize)
{
    require(header.slot == 0 || header.slot == 1, "slot number");
    require(header.sequence != 0, "the slot in use is not empty");
    require(header.dataEnd >= kPackHeaderSize && header.dataEnd <= fileSize, "data end");
    require(regionInside(header.indexOffset, header.indexCapacity, header.dataEnd), "index region");
    require(header.entries.size() * kPackEntrySize <= header.indexCapacity, "index fits");
    require(
        (header.reusableIndexOffset == 0 && header.reusableIndexCapacity == 0) ||
            regionInside(header.reusableIndexOffset, header.reusableIndexCapacity, header.dataEnd),
        "reusable region");
    std::uint64_t previous = 0;
    for (const CookedPackEntry& entry : header.entries) {
        require(entry.hash > previous, "entries ascend from a hash above 0");
        require(entry.size <= entry.capacity, "size within capacity");
        require(regionInside(entry.offset, entry.capacity, header.dataEnd), "entry region");
        require(findPackEntry(header, entry.hash) == &entry, "lookup finds the entry");
        if (entry.hash > previous + 1)
            require(findPackEntry(header, previous + 1) == nullptr, "lookup of a missing hash");
        previous = entry.hash;
    }
}

void readOnce(const testkit::Bytes& bytes)
{
    testkit::MemoryPackFile file(bytes);
    CookedPackHeader header;
    const char* reason = nullptr;
    if (readPackHeader(file, header, reason)) {
        checkHeader(header, bytes.size());
        return;
    }
    require(reason != nullptr, "a failure has a reason");
    require(header.entries.empty() && header.sequence == 0 && header.dataEnd == kPackHeaderSize,
            "a failure leaves the empty header");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    testkit::Bytes bytes(data, data + size);
    readOnce(bytes);
    // The same input with its check values made right reaches the later checks.
    fuzz::repairPack(bytes);
    readOnce(bytes);
    return 0;
}
