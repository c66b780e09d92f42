#include "PakUpdate.h"

#include "CryptoHash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace PakUpdate {

namespace {

// Big enough that the system calls cost nothing next to the hashing, small
// enough to stay in the processor's cache between the read and the hash.
constexpr qint64 kHashChunk = 0x100000;

QString& gameFolderOverride()
{
    static QString folder;
    return folder;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

void setGameFolder(const QString& folder)
{
    gameFolderOverride() = QDir::fromNativeSeparators(folder);
}

QString gameFolder()
{
    const QString& folder = gameFolderOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QString dataPakPath()
{
    return gameFolder() + QStringLiteral("/data.pak");
}

QString downloadDir()
{
    return gameFolder() + QStringLiteral("/download");
}

QString resumeStatePath()
{
    return downloadDir() + QStringLiteral("/data.pak.new.state");
}

QString downloadedClientPath()
{
    return downloadDir() + QStringLiteral("/data.pak.new");
}

qint64 loadResumeOffset(const QString& key)
{
    QFile state(resumeStatePath());
    if (state.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromLatin1(state.readAll()).split(u'\n');
        state.close();
        if (lines.size() >= 2 && lines.at(0) == key) {
            // The state only ever claims bytes that the download holds: a
            // shorter file (cut back, or lost in a crash) caps what is trusted.
            const qint64 stored = lines.at(1).toLongLong();
            const qint64 held = QFileInfo(downloadedClientPath()).size();
            return qBound<qint64>(0, stored, held);
        }
    }
    QFile::remove(downloadedClientPath());
    saveResumeOffset(key, 0);
    return 0;
}

void saveResumeOffset(const QString& key, qint64 bytes)
{
    QDir().mkpath(downloadDir());
    QSaveFile state(resumeStatePath());
    if (!state.open(QIODevice::WriteOnly))
        return;
    state.write((key + u'\n' + QString::number(bytes) + u'\n').toUtf8());
    state.commit();
}

QString sha256OfFileRange(const QString& path, qint64 start, qint64 length)
{
    QFile file(path);
    if (start < 0 || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const qint64 size = file.size();
    if (start > size || !file.seek(start))
        return {};
    qint64 remaining = length < 0 ? size - start : length;
    CryptoHash hash(CryptoHash::Algorithm::Sha256);
    QByteArray chunk(qMin(remaining, kHashChunk), Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 got = file.read(chunk.data(), qMin(remaining, kHashChunk));
        if (got <= 0)
            return {};
        hash.addData(chunk.constData(), got);
        remaining -= got;
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool isSha256Hex(const QString& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), isHexDigit);
}

bool sameDigestText(const QString& computed, const QString& expected)
{
    return !computed.isEmpty() && computed.compare(expected, Qt::CaseInsensitive) == 0;
}

QString openErrorText(const QString& path, quint32 code)
{
    constexpr quint32 kSharingViolation = 32;
    constexpr quint32 kLockViolation = 33;
    if (code == kSharingViolation || code == kLockViolation)
        return QStringLiteral("data.pak is in use: close the game and start the launcher again.");
    return QStringLiteral("Cannot open %1 for writing (system error %2): check that the game "
                          "folder can be written.")
        .arg(QDir::toNativeSeparators(path), QString::number(code));
}

} // namespace PakUpdate
