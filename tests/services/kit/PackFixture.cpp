#include "tests/services/kit/PackFixture.h"

#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/PatchBuilder.h"

#include <algorithm>

using namespace vorn::assets::testkit;

namespace PackFixture {

namespace {

Bytes bytesOf(const QByteArray& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

QByteArray qBytes(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

void sortByHash(std::vector<File>& files)
{
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.hash < b.hash; });
}

PackBuilder committed(std::vector<File> files, quint32 version, const QByteArray& generation)
{
    sortByHash(files);
    PackBuilder builder;
    std::vector<PackRecord> records;
    for (const File& file : files)
        records.push_back(builder.addContents(file.hash, bytesOf(file.content)));
    PackSlotSpec& slot = builder.commit(0, 1, records);
    slot.version = version;
    slot.generation = generation.toStdString();
    return builder;
}

} // namespace

QByteArray pack(std::vector<File> files, quint32 version, const QByteArray& generation)
{
    return qBytes(committed(std::move(files), version, generation).build());
}

QByteArray packBeingUpdated(std::vector<File> files, quint32 version, const QByteArray& generation)
{
    return qBytes(committed(std::move(files), version, generation).marker(1).build());
}

QByteArray hugeIndexHead()
{
    PackBuilder builder;
    PackSlotSpec& slot = builder.commit(0, 1, {});
    slot.indexCapacity = kHugeIndexCount * 56;
    slot.dataEnd = quint64(kHugeIndexPackSize);
    slot.entryCount = quint32(kHugeIndexCount);
    slot.indexHash = 0;
    slot.version = 3;
    slot.generation = "g";
    return qBytes(builder.build());
}

QByteArray patch(quint32 number, std::vector<File> files)
{
    sortByHash(files);
    PatchBuilder builder;
    builder.number(number);
    for (const File& file : files)
        builder.file(file.hash, bytesOf(file.content));
    return qBytes(builder.build());
}

qsizetype contentOffset(const QByteArray& packBytes, quint64 hash)
{
    const Bytes bytes = bytesOf(packBytes);
    const std::uint64_t indexOffset = getLe(bytes, 520, 8);
    const std::uint64_t count = getLe(bytes, 544, 4);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t record = indexOffset + i * 56;
        if (getLe(bytes, record, 8) == hash)
            return qsizetype(getLe(bytes, record + 8, 8));
    }
    return -1;
}

} // namespace PackFixture
