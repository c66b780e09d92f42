#include "assets/LittleEndian.h"
#include "assets/PatchContents.h"
#include "assets/PatchReader.h"
#include "fuzz/FuzzCheck.h"
#include "tests/assets/kit/MemoryPackFile.h"

#include <cstddef>
#include <cstdint>

using namespace vorn::assets;
using vorn::assets::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    testkit::MemoryPackFile file(testkit::Bytes(data, data + size));
    PatchContents contents;
    const char* reason = nullptr;
    if (!readPatch(file, contents, reason)) {
        require(reason != nullptr, "a failure has a reason");
        require(contents.entries.empty(), "a failure leaves no entries");
        require(size >= 12 || contents.number == 0, "no number without a header");
        return 0;
    }
    require(contents.number == loadLe32(data + 4), "the number is the header's");
    std::uint64_t offset = 12 + contents.entries.size() * 44;
    std::uint64_t previous = 0;
    for (const PatchEntry& entry : contents.entries) {
        require(entry.hash > previous, "entries ascend from a hash above 0");
        require(entry.dataOffset == offset, "contents follow each other");
        offset += entry.size;
        previous = entry.hash;
    }
    require(offset == size, "the contents end at the end of the file");
    return 0;
}
