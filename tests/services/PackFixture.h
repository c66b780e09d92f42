#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

// Writes packs and patches byte by byte from the file format, independently
// of the pack library, so that the operations under test read real files.
namespace PackFixture {

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's bytes, or a null array when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    return bytes.isNull() ? QByteArray("") : bytes;
}

struct File
{
    quint64 hash = 0;
    QByteArray content;
};

inline quint64 fnv1a64(QByteArrayView bytes)
{
    quint64 value = 0xcbf29ce484222325ULL;
    for (const char byte : bytes)
        value = (value ^ static_cast<quint8>(byte)) * 0x100000001b3ULL;
    return value;
}

inline QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

template<typename T>
void put(QByteArray& out, qsizetype at, T value)
{
    qToLittleEndian(value, out.data() + at);
}

template<typename T>
void append(QByteArray& out, T value)
{
    const qsizetype at = out.size();
    out.resize(at + qsizetype(sizeof(T)));
    put(out, at, value);
}

inline QByteArray generationBytes(const QByteArray& text)
{
    QByteArray bytes = text.left(32);
    bytes.append(32 - bytes.size(), '\0');
    return bytes;
}

// A pack with one committed slot (slot 0, sequence 1): the contents from
// offset 4096 in the given order, then the index.
inline QByteArray pack(std::vector<File> files, quint32 version, const QByteArray& generation)
{
    QByteArray out(4096, '\0');
    put<quint32>(out, 0, 1);
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.hash < b.hash; });
    QByteArray index;
    for (const File& file : files) {
        append<quint64>(index, file.hash);
        append<quint64>(index, quint64(out.size()));
        append<quint32>(index, quint32(file.content.size()));
        append<quint32>(index, quint32(file.content.size()));
        index += sha256(file.content);
        out += file.content;
    }
    const quint64 indexOffset = quint64(out.size());
    out += index;
    QByteArray slot;
    append<quint64>(slot, 1);
    append<quint64>(slot, indexOffset);
    append<quint64>(slot, quint64(index.size()));
    append<quint64>(slot, quint64(out.size()));
    append<quint32>(slot, quint32(files.size()));
    append<quint64>(slot, fnv1a64(index));
    append<quint32>(slot, version);
    slot += generationBytes(generation);
    append<quint64>(slot, fnv1a64(slot));
    out.replace(512, slot.size(), slot);
    return out;
}

// A pack whose index claims 0xFFFFFFFF entries: read whole, it would need
// 240 GB of memory. Its header block; the file must be made
// `kHugeIndexPackSize` long (sparse) for the slot to fit it.
constexpr quint64 kHugeIndexCount = 0xFFFFFFFFu;
constexpr qint64 kHugeIndexPackSize = qint64(4096 + kHugeIndexCount * 56);

inline QByteArray hugeIndexHead()
{
    QByteArray head(4096, '\0');
    put<quint32>(head, 0, 1);
    QByteArray slot;
    append<quint64>(slot, 1);
    append<quint64>(slot, 4096);
    append<quint64>(slot, kHugeIndexCount * 56);
    append<quint64>(slot, quint64(kHugeIndexPackSize));
    append<quint32>(slot, quint32(kHugeIndexCount));
    append<quint64>(slot, 0);
    append<quint32>(slot, 3);
    slot += generationBytes("g");
    append<quint64>(slot, fnv1a64(slot));
    head.replace(512, slot.size(), slot);
    return head;
}

inline QByteArray patch(quint32 number, std::vector<File> files)
{
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.hash < b.hash; });
    QByteArray out;
    append<quint32>(out, 1);
    append<quint32>(out, number);
    append<quint32>(out, quint32(files.size()));
    for (const File& file : files) {
        append<quint64>(out, file.hash);
        append<quint32>(out, quint32(file.content.size()));
        out += sha256(file.content);
    }
    for (const File& file : files)
        out += file.content;
    return out;
}

// Offset of a file's contents in a pack built by pack().
inline qsizetype contentOffset(const QByteArray& packBytes, quint64 hash)
{
    const quint64 indexOffset = qFromLittleEndian<quint64>(packBytes.constData() + 520);
    const quint32 count = qFromLittleEndian<quint32>(packBytes.constData() + 544);
    for (quint32 i = 0; i < count; ++i) {
        const char* record = packBytes.constData() + indexOffset + i * 56;
        if (qFromLittleEndian<quint64>(record) == hash)
            return qsizetype(qFromLittleEndian<quint64>(record + 8));
    }
    return -1;
}

} // namespace PackFixture
