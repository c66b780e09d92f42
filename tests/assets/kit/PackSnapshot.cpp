#include "tests/assets/kit/PackSnapshot.h"

#include "assets/CookedPackReader.h"
#include "tests/assets/kit/TestSha256.h"

namespace vorn::assets::testkit {

PackSnapshot snapshotPack(CookedPackSource& pack)
{
    PackSnapshot snapshot;
    snapshot.readable = readPackHeader(pack, snapshot.header, snapshot.reason);
    for (const CookedPackEntry& entry : snapshot.header.entries) {
        Bytes data(entry.size);
        const bool read = entry.size == 0 || pack.read(entry.offset, data.data(), entry.size);
        if (!read || sha256Of(data) != entry.sha256)
            snapshot.digestsMatch = false;
        snapshot.files[entry.hash] = std::move(data);
    }
    return snapshot;
}

PackSnapshot snapshotPack(const Bytes& image)
{
    MemoryPackFile file(image);
    return snapshotPack(file);
}

} // namespace vorn::assets::testkit
