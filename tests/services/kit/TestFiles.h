#pragma once

#include <QByteArray>
#include <QString>

bool writeFile(const QString& path, const QByteArray& bytes);
// The file's bytes, or a null array when it cannot be read.
QByteArray readFile(const QString& path);
// Bytes drawn from a seeded generator: the same for the same seed, and
// unlike any other fixture's.
QByteArray pattern(qsizetype size, quint32 seed);
// Changes the byte at offset in place, as another program writing into the
// file would, and puts the file's modification time back as it stood: a
// check by file times cannot tell (as on file systems with coarse times, or
// a write in the same tick as the file's owner's). False when it failed.
bool changeByteKeepingTime(const QString& path, qint64 offset);
