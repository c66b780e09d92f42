#pragma once

#include "services/CryptoHash.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>

// The SHA-256 of a range of a file, taken from the bytes that a download
// writes into it as they are written, so that checking the download needs no
// second read of the file. It gives no digest (and the file must be read)
// unless every byte of the range came through it in order and nothing else
// changed the file meanwhile.
class DownloadDigest
{
public:
    DownloadDigest(const QString& path, qint64 start, qint64 end);

    // Hashes what the file already holds of the range before `position`, for
    // a download that goes on from there; false when that cannot be read.
    // Runs on any thread, before the download begins.
    bool takeHeld(qint64 position);
    // The download's written callback. A piece at the range's start begins
    // the range again (a server that sent the whole resource).
    void take(qint64 position, QByteArrayView piece, bool alone);
    // The range's digest in lower-case hexadecimal, or empty when it is not
    // known whole from the download.
    QString result();

private:
    void restart();

    QString path;
    qint64 start = 0;
    qint64 end = 0;
    qint64 next = 0; // the first byte of the range not yet hashed
    bool broken = false;
    std::unique_ptr<CryptoHash> hash;
};
