#include "services/DownloadDigest.h"

#include <QFile>

namespace {

constexpr qint64 kReadChunk = 0x100000;

} // namespace

DownloadDigest::DownloadDigest(const QString& path, qint64 start, qint64 end)
    : path(path), start(start), end(end)
{
    restart();
}

void DownloadDigest::restart()
{
    hash = std::make_unique<CryptoHash>(CryptoHash::Algorithm::Sha256);
    next = start;
    broken = false;
}

bool DownloadDigest::takeHeld(qint64 position)
{
    QFile file(path);
    if (position < start || position > end ||
        !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(start)) {
        broken = true;
        return false;
    }
    QByteArray chunk(qMin(position - start, kReadChunk), Qt::Uninitialized);
    while (next < position) {
        const qint64 got = file.read(chunk.data(), qMin(position - next, kReadChunk));
        if (got <= 0) {
            broken = true;
            return false;
        }
        hash->addData(chunk.constData(), got);
        next += got;
    }
    return true;
}

void DownloadDigest::take(qint64 position, QByteArrayView piece, bool alone)
{
    if (position == start && next != start)
        restart();
    if (!alone || position != next || piece.size() > end - position)
        broken = true;
    if (broken)
        return;
    hash->addData(piece);
    next += piece.size();
}

QString DownloadDigest::result()
{
    if (broken || next != end)
        return {};
    return QString::fromLatin1(hash->result().toHex());
}
