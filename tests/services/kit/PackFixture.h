#pragma once

#include <QByteArray>

#include <vector>

// The packs and patches of the assets test kit's builders, as Qt bytes, so
// that the operations under test read real files written from the format
// rather than by the pack library.
namespace PackFixture {

struct File
{
    quint64 hash = 0;
    QByteArray content;
};

// A pack with one committed slot (slot 0, sequence 1): the contents from
// offset 4096 in the order of their hashes, then the index.
QByteArray pack(std::vector<File> files, quint32 version, const QByteArray& generation);
// The same pack with the update marker set: its slot in use is being updated.
QByteArray packBeingUpdated(std::vector<File> files, quint32 version, const QByteArray& generation);

// A pack whose index claims 0xFFFFFFFF entries: read whole, it would need
// 240 GB of memory. Its header block; the file must be made
// `kHugeIndexPackSize` long (sparse) for the slot to fit it.
constexpr quint64 kHugeIndexCount = 0xFFFFFFFFu;
constexpr qint64 kHugeIndexPackSize = qint64(4096 + kHugeIndexCount * 56);
QByteArray hugeIndexHead();

// A patch of the files, in the order of their hashes.
QByteArray patch(quint32 number, std::vector<File> files);

// Offset of a file's contents in a pack built by pack().
qsizetype contentOffset(const QByteArray& packBytes, quint64 hash);

} // namespace PackFixture
